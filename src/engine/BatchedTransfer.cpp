// The batched transfer: keys looked up many at a time, new rows written with multi-row inserts.
#include "BatchedTransfer.h"

#include <algorithm>
#include <limits>

#include "TransferRules.h"
#include "store/BulkInsert.h"
#include "store/Command.h"
#include "store/Connection.h"
#include "store/Error.h"
#include "store/Recordset.h"

namespace engine {

namespace {

using Key = std::tuple<std::string, std::string, std::string>;

// SELECT 1 WHERE EXISTS (...) UNION ALL SELECT 2 WHERE EXISTS (...): the server compares each
// key exactly as the row-by-row lookup would, and names the rows it found.
std::string aloneLookupSql(const std::string& table, unsigned nulls) {
  return "SELECT 0 WHERE EXISTS (SELECT 1 FROM " + table + " WHERE " + keyCondition(nulls) + ")";
}

// The keys as a derived table, each probed by a correlated count: one index probe per key,
// whatever the planner believes of the table's size, where a join may hash a full scan, and a
// fraction of a UNION ALL's cost per key. The first row, never matched, gives each key column
// its table column's type, so that a key text converts as it would in "Numero = ?".
std::string batchLookupSql(const std::string& table, size_t rows) {
  std::string sql = "SELECT v.i FROM (VALUES (-1";
  for (const char* column : kKeyColumnNames)
    sql += std::string(", (SELECT ") + column + " FROM " + table + " WHERE 1 = 0)";
  sql += ")";
  for (size_t i = 0; i < rows; ++i) sql += ", (" + std::to_string(i) + ", ?, ?, ?)";
  sql += ") AS v (i, k1, k2, k3) WHERE (SELECT COUNT(*) FROM " + table + " WHERE ";
  sql += std::string(kKeyColumnNames[0]) + " = v.k1 AND " + kKeyColumnNames[1] + " = v.k2 AND " +
         kKeyColumnNames[2] + " = v.k3) > 0";
  return sql;
}

bool anyRow(store::Command& command, const std::vector<store::Value>& keys,
            std::vector<bool>* found) {
  store::Recordset hits;
  hits.Open(command, keys, store::adOpenDynamic, store::adLockUnspecified);
  bool any = !hits.EOF_();
  if (found) {
    while (!hits.EOF_()) {
      long long i = std::stoll(hits.Fields().Item(0).Value().toText());
      if (i >= 0 && static_cast<size_t>(i) < found->size()) (*found)[static_cast<size_t>(i)] = true;
      hits.MoveNext();
    }
  }
  return any;
}

}  // namespace

BatchedTransfer::BatchedTransfer(Form& form, store::Connection& source, store::Connection& target,
                                 int batchSize)
    : TableTransfer(form, source, target), batchSize_(std::clamp(batchSize, 1, kMaxBatch)) {}

BatchedTransfer::~BatchedTransfer() = default;

// The rows marked alone are left out and come back as not found.
std::vector<bool> BatchedTransfer::lookUp(const std::string& table, const std::vector<Row>& batch) {
  std::vector<size_t> asked;
  for (size_t i = 0; i < batch.size(); ++i)
    if (!batch[i].alone) asked.push_back(i);
  std::vector<bool> found(batch.size(), false);
  if (asked.empty()) return found;
  auto& command = lookups_[asked.size()];
  if (!command) {
    command = std::make_unique<store::Command>(target_, batchLookupSql(table, asked.size()));
    command->codePageParameters(codePageMarks(codePages_, asked.size()));
  }
  std::vector<store::Value> keys;
  keys.reserve(asked.size() * 3);
  const KeyColumnKinds anyKinds{true, true, true};  // no part is Null: the kinds do not matter
  for (size_t i : asked) appendKeyParameters(batch[i].key, anyKinds, keys);
  std::vector<bool> hits(asked.size(), false);
  anyRow(*command, keys, &hits);
  for (size_t j = 0; j < asked.size(); ++j) found[asked[j]] = hits[j];
  return found;
}

bool BatchedTransfer::lookUpAlone(const std::string& table, const DocumentKey& key,
                                  const KeyColumnKinds& kinds) {
  auto& command = aloneLookups_[key.nulls];
  if (!command) {
    command = std::make_unique<store::Command>(target_, aloneLookupSql(table, key.nulls));
    command->codePageParameters(codePageMarks(codePages_, 1));
  }
  std::vector<store::Value> keys;
  appendKeyParameters(key, kinds, keys);
  return anyRow(*command, keys, nullptr);
}

bool BatchedTransfer::copyTable(const std::string& table, store::Recordset& source) {
  lookups_.clear();
  aloneLookups_.clear();
  store::Recordset shape;
  shape.Open("select * from " + table + " where 1 = 0", target_, store::adOpenDynamic,
             store::adLockOptimistic);
  auto& target = shape.Fields();
  codePages_ = keyCodePages(target);
  const int16_t last = rules::toInt16(static_cast<long long>(target.Count()) - 1);
  std::vector<std::string> names;
  std::vector<bool> textKey;  // whether each written column is a key holding text
  for (int column = 0; column <= last; ++column) {
    const std::string& name = target.Item(column).Name();
    if (rules::isExcluded(name)) continue;
    names.push_back(name);
    textKey.push_back(isKeyColumn(name) && target.Item(column).holdsText());
  }
  auto& fields = source.Fields();
  std::vector<int> from(names.size(), -1);
  int hash = -1;
  for (size_t j = 0; j < names.size(); ++j) {
    for (int k = 0; k < fields.Count(); ++k)
      if (store::equalsNoCase(fields.Item(k).Name(), names[j])) from[j] = k;
    if (rules::isHashColumn(names[j])) hash = static_cast<int>(j);
  }
  const bool hashRule = rules::hasHashRule(table);
  std::optional<KeyColumnKinds> kinds;
  store::BulkInsert writer(shape, names);
  // Keys written since the batch's lookup, which that lookup could not see; earlier ones
  // are committed and the next lookup finds them, so memory stays that of one batch.
  std::set<Key> sinceLookup;
  std::vector<std::vector<store::Value>> pending;
  std::vector<const DocumentKey*> pendingKeys;  // told to the observer once written
  auto flush = [&] {
    size_t written = dryRun_ ? pending.size() : 0;
    try {
      if (!dryRun_) writer.write(pending, &written);
    } catch (...) {
      stats_.inserted += static_cast<long long>(written);
      for (size_t k = 0; k < pendingKeys.size(); ++k)
        settled(*pendingKeys[k], k < written ? RowFate::Inserted : RowFate::Failed);
      throw;
    }
    if (!dryRun_) stats_.inserted += static_cast<long long>(written);
    for (const DocumentKey* key : pendingKeys) settled(*key, RowFate::Inserted);
    pending.clear();
    pendingKeys.clear();
  };

  while (!source.EOF_()) {
    std::vector<Row> batch;
    while (!source.EOF_() && static_cast<int>(batch.size()) < batchSize_) {
      auto& f = source.Fields();
      Row r;
      r.key = DocumentKey::of(f);
      r.alone = r.key.nulls != 0;
      r.values.reserve(static_cast<size_t>(f.Count()));
      for (int k = 0; k < f.Count(); ++k) r.values.push_back(f.Item(k).Value());
      batch.push_back(std::move(r));
      source.MoveNext();
    }
    sinceLookup.clear();
    std::vector<bool> found = lookUp(table, batch);
    for (size_t i = 0; i < batch.size(); ++i) {
      Row& r = batch[i];
      ++stats_.read;
      bool existing = found[i];
      Key loose = looseKey(r.key);
      if (r.alone || (!dryRun_ && sinceLookup.count(loose))) {
        // The server alone knows how it compares these keys: ask it, as row by row.
        flush();
        if (r.key.nulls && !kinds) kinds = keyColumnKinds(shape.Fields());
        existing = lookUpAlone(table, r.key, kinds.value_or(KeyColumnKinds{true, true, true}));
      }
      if (existing || seenInDryRun(r.key)) {
        flush();
        if (!askToGoOn(r.key)) return false;
        continue;
      }
      std::vector<store::Value> row;
      row.reserve(names.size());
      for (size_t j = 0; j < names.size(); ++j) {
        if (from[j] < 0) {
          flush();
          store::throwItemNotFound();  // the source lacks the column, as Item(name) would say
        }
        const store::Value& v = r.values[static_cast<size_t>(from[j])];
        row.push_back(textKey[j] ? keyColumnValue(v) : v);
      }
      if (hashRule) {
        if (hash < 0) {
          flush();
          store::throwItemNotFound();  // no Hash_Vamor, as the row-by-row transfer would say
        }
        if (row[static_cast<size_t>(hash)].IsNull())
          row[static_cast<size_t>(hash)] = store::Value(std::string());
      }
      pending.push_back(std::move(row));
      pendingKeys.push_back(&r.key);
      if (dryRun_) {
        rememberInDryRun(r.key);
        ++stats_.inserted;
      } else {
        sinceLookup.insert(std::move(loose));
      }
      if (pending.size() >= writer.rowsPerStatement()) flush();
      rowDone();
      if (stopRequested()) {
        flush();
        return false;
      }
    }
    flush();
  }
  return true;
}

}  // namespace engine
