// The row-by-row transfer.
#include "RecordTransfer.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "DocumentKey.h"
#include "TransferRules.h"
#include "store/Command.h"
#include "store/Connection.h"
#include "store/Error.h"
#include "store/Text.h"

namespace engine {

namespace {

// Where a column of that name stands in the source row, matched as Fields::Item matches; -1 if
// none.
int sourcePosition(store::Fields& source, const std::string& name) {
  for (int k = 0; k < source.Count(); ++k)
    if (store::equalsNoCase(source.Item(k).Name(), name)) return k;
  return -1;
}

}  // namespace

bool RecordTransfer::copyTable(const std::string& table, store::Recordset& source) {
  // The key texts go in as parameters of a prepared lookup, one per pattern of Null parts:
  // the same comparison as quoted literals, without letting a quote in a key reach the SQL.
  std::unique_ptr<store::Command> lookups[8];
  std::optional<KeyColumnKinds> kinds;
  std::optional<KeyCodePages> codePages;
  std::vector<store::Value> parameters;
  const bool hashRule = rules::hasHashRule(table);
  store::Recordset& lookup = lookup_;
  std::vector<std::pair<int, int>> copied;  // (target, source) positions of the copied columns
  std::vector<bool> textKey;                // whether each copied column is a key holding text
  bool mapped = false;
  int hashColumn = -1;
  while (!source.EOF_()) {
    auto& f = source.Fields();
    DocumentKey key = DocumentKey::of(f);
    if ((key.nulls || hasNonAscii(key)) && !kinds) {
      // How a Null part or a text outside ASCII compares depends on its column's type, asked
      // once per table.
      store::Recordset shape;
      shape.Open("select * from " + table + " where 1 = 0", target_, store::adOpenDynamic,
                 store::adLockUnspecified);
      kinds = keyColumnKinds(shape.Fields());
      codePages = keyCodePages(shape.Fields());
      for (auto& command : lookups)
        if (command) command->codePageParameters(codePageMarks(*codePages, 1));
    }
    auto& lookupQuery = lookups[key.nulls];
    if (!lookupQuery) {
      lookupQuery = std::make_unique<store::Command>(
          target_, "select * from " + table + " where " + keyCondition(key.nulls));
      if (codePages) lookupQuery->codePageParameters(codePageMarks(*codePages, 1));
    }
    parameters.clear();
    appendKeyParameters(key, kinds.value_or(KeyColumnKinds{true, true, true}), parameters);
    bool found;
    try {
      lookup.Open(*lookupQuery, parameters, store::adOpenDynamic, store::adLockOptimistic);
      // A dry run writes nothing, so the rows it would have written are remembered instead.
      found = !(lookup.BOF() && lookup.EOF_()) || seenInDryRun(key);
      ++stats_.read;
      if (!found) {
        lookup.AddNew();
        auto& target = lookup.Fields();
        if (!mapped) {
          // The table's columns stand where they stood for its first new row: found by name once.
          const int16_t last = rules::toInt16(static_cast<long long>(target.Count()) - 1);
          for (int column = 0; column <= last; ++column) {
            const std::string& name = target.Item(column).Name();
            if (rules::isExcluded(name)) continue;
            copied.push_back({column, sourcePosition(source.Fields(), name)});
            textKey.push_back(isKeyColumn(name) && target.Item(column).holdsText());
            if (rules::isHashColumn(name)) hashColumn = column;
          }
          mapped = true;
        }
        auto& from = source.Fields();
        for (size_t j = 0; j < copied.size(); ++j) {
          auto [to, at] = copied[j];
          if (at < 0)
            store::throwItemNotFound();  // the source lacks the column, as Item(name) would say
          if (textKey[j])
            target.Item(to).Value(keyColumnValue(from.Item(at).Value()));
          else
            target.Item(to).Value(from.Item(at));
        }
        if (hashRule) {
          if (hashColumn < 0) store::throwItemNotFound();  // no Hash_Vamor, as Item(name) would say
          auto& hash = target.Item(hashColumn);
          if (hash.Value().IsNull()) hash.Value(store::Value(std::string()));
        }
        if (dryRun_) {
          rememberInDryRun(key);
        } else {
          writing(key);
          lookup.Update();
        }
        ++stats_.inserted;
        lookup.Close();
      }
    } catch (...) {
      settled(key, RowFate::Failed);
      throw;
    }
    if (!found) {
      settled(key, RowFate::Inserted);
      rowDone();
      if (stopRequested()) return false;
      source.MoveNext();
      continue;
    }
    // Closed before the operator is asked, who may take minutes: the target holds nothing
    // of this lookup meanwhile.
    lookup.Close();
    if (!askToGoOn(key)) return false;
    source.MoveNext();
  }
  return true;
}

}  // namespace engine
