#include "RecordTransfer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "DocumentKey.h"
#include "TransferRules.h"
#include "store/Command.h"
#include "store/Connection.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace engine {

using rules::isExcluded;
using rules::toInt16;
using rules::upper;

std::string RecordTransfer::duplicatePrompt(const std::string& tipo, const std::string& numero,
                                            const std::string& ano) {
  return "Documento Já Existente !\r\n" + tipo + " / " + numero + " / " + ano +
         "\r\n\r\nDeseja continuar?";
}

TransferOutcome RecordTransfer::run() {
  const int16_t tableCount = toInt16(form_.tableCount());
  store::Recordset source;
  store::Recordset lookup;
  for (int position = 1; position <= tableCount;) {
    const std::string table = form_.tableText(position);
    source.Open("select * from " + table, source_, store::adOpenUnspecified,
                store::adLockUnspecified, -1);
    // The key texts go in as parameters of a prepared lookup, one per pattern of Null parts:
    // the same comparison as quoted literals, without letting a quote in a key reach the SQL.
    std::unique_ptr<store::Command> lookups[8];
    std::optional<KeyColumnKinds> kinds;
    std::vector<store::Value> parameters;
    const bool hashRule = rules::hasHashRule(table);
    const std::string tableKey = dryRun_ ? upper(table) : std::string();
    if (!(source.BOF() && source.EOF_())) {
      while (!source.EOF_()) {
        auto& f = source.Fields();
        DocumentKey key = DocumentKey::of(f);
        if (key.nulls && !kinds) {
          // How a Null part compares depends on its column's type, asked once per table.
          store::Recordset shape;
          shape.Open("select * from " + table + " where 1 = 0", target_, store::adOpenDynamic,
                     store::adLockUnspecified);
          kinds = keyColumnKinds(shape.Fields());
        }
        auto& lookupQuery = lookups[key.nulls];
        if (!lookupQuery)
          lookupQuery = std::make_unique<store::Command>(
              target_, "select * from " + table + " where " + keyCondition(key.nulls));
        parameters.clear();
        appendKeyParameters(key, kinds.value_or(KeyColumnKinds{true, true, true}), parameters);
        lookup.Open(*lookupQuery, parameters, store::adOpenDynamic, store::adLockOptimistic);
        bool found = !(lookup.BOF() && lookup.EOF_());
        // A dry run writes nothing, so the rows it would have written are remembered instead.
        std::tuple<std::string, std::string, std::string, std::string> seenKey;
        if (dryRun_) {
          seenKey = std::make_tuple(tableKey, key.tipo, key.numero, key.ano);
          found = found || seen_.count(seenKey);
        }
        ++stats_.read;
        if (!found) {
          lookup.AddNew();
          auto& target = lookup.Fields();
          const int16_t last = toInt16(static_cast<long long>(target.Count()) - 1);
          for (int column = 0; column <= last; ++column) {
            const std::string& name = target.Item(column).Name();
            if (isExcluded(name)) continue;
            target.Item(name).Value(source.Fields().Item(name));
          }
          if (hashRule) {
            auto& hash = target.Item("Hash_Vamor");
            if (hash.Value().IsNull()) hash.Value(store::Value(std::string()));
          }
          if (dryRun_) seen_.insert(std::move(seenKey));
          else lookup.Update();
          ++stats_.inserted;
          lookup.Close();
          if (observer_) observer_->rowDone(stats_);
          source.MoveNext();
          continue;
        }
        ++stats_.existing;
        // Closed before the operator is asked, who may take minutes: the target holds nothing
        // of this lookup meanwhile.
        lookup.Close();
        std::string prompt = duplicatePrompt(f.Item("Tipo").Value().toText(),
                                             f.Item("Numero").Value().toText(),
                                             f.Item("Ano").Value().toText());
        if (observer_) observer_->rowDone(stats_);
        if (form_.messageBox(prompt, kYesNo) == kNo) return TransferOutcome::Stopped;
        source.MoveNext();
      }
    }
    source.Close();
    if (position == std::numeric_limits<int16_t>::max()) store::throwOverflow();
    ++position;
  }
  return TransferOutcome::Completed;
}

}  // namespace engine
