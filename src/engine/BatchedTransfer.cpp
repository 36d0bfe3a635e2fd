// The batched transfer: keys looked up many at a time, new rows written with multi-row inserts.
#include "BatchedTransfer.h"

#include <algorithm>
#include <chrono>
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
void BatchedTransfer::lookUp(const std::string& table, const std::vector<Row>& batch, size_t from,
                             std::vector<bool>& found) {
  std::vector<size_t> asked;
  for (size_t i = from; i < batch.size(); ++i) {
    found[i] = false;
    if (!batch[i].alone) asked.push_back(i);
  }
  const KeyColumnKinds anyKinds{true, true, true};  // no part is Null: the kinds do not matter
  std::vector<store::Value> keys;
  for (size_t start = 0; start < asked.size();) {
    const size_t count = std::min(asked.size() - start, lookupSize_->rows());
    auto& command = lookups_[count];
    if (!command) {
      command = std::make_unique<store::Command>(target_, batchLookupSql(table, count));
      command->codePageParameters(codePageMarks(codePages_, count));
    }
    keys.clear();
    for (size_t j = start; j < start + count; ++j)
      appendKeyParameters(batch[asked[j]].key, anyKinds, keys);
    std::vector<bool> hits(count, false);
    auto started = std::chrono::steady_clock::now();
    anyRow(*command, keys, &hits);
    if (lookupSize_->took(count, std::chrono::steady_clock::now() - started) && observer_)
      observer_->statementsShrunk(lookupSize_->rows());
    for (size_t j = 0; j < count; ++j) found[asked[start + j]] = hits[j];
    start += count;
  }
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
  lookupSize_.emplace(std::min<size_t>(kMaxBatch, target_.parameterLimit() / 3), 3,
                      target_.CommandTimeout());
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
  bool unplainSince = false;  // a key outside plain ASCII is among them
  std::vector<std::vector<store::Value>> pending;
  std::vector<const DocumentKey*> pendingKeys;  // told to the observer once written
  std::vector<bool> alone;                      // the rows of a flush written one by one
  auto flush = [&] {
    size_t written = dryRun_ ? pending.size() : 0;
    const long long fallbacks = writer.fallbacks(), shrinks = writer.shrinks();
    auto fate = [&](size_t k) {
      if (k >= written) return RowFate::Failed;
      return k < alone.size() && alone[k] ? RowFate::InsertedAlone : RowFate::Inserted;
    };
    auto tell = [&] {
      stats_.fallbacks += writer.fallbacks() - fallbacks;
      if (writer.shrinks() != shrinks && observer_)
        observer_->statementsShrunk(writer.rowsPerStatement());
    };
    alone.clear();
    try {
      if (!dryRun_) {
        for (const DocumentKey* key : pendingKeys) writing(*key);
        writer.write(pending, &written, &alone);
      }
    } catch (...) {
      stats_.inserted += static_cast<long long>(written);
      tell();
      for (size_t k = 0; k < pendingKeys.size(); ++k) settled(*pendingKeys[k], fate(k));
      throw;
    }
    if (!dryRun_) stats_.inserted += static_cast<long long>(written);
    tell();
    for (size_t k = 0; k < pendingKeys.size(); ++k) settled(*pendingKeys[k], fate(k));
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
    std::vector<bool> found(batch.size(), false);
    auto lookUpFrom = [&](size_t i) {
      lookUp(table, batch, i, found);
      sinceLookup.clear();
      unplainSince = false;
    };
    lookUpFrom(0);
    for (size_t i = 0; i < batch.size(); ++i) {
      Row& r = batch[i];
      ++stats_.read;
      Key loose = looseKey(r.key);
      const bool plain = plainKey(r.key);
      if (unplainSince && plain && !r.alone) {
        // Only the server knows which keys its collation finds equal to one written since
        // the lookup (ß and ss, œ and oe, é and e): ask it again for the rest of the batch.
        flush();
        lookUpFrom(i);
      }
      bool existing = found[i];
      if (r.alone || (!sinceLookup.empty() && (!plain || sinceLookup.count(loose)))) {
        // The server alone knows how it compares these keys: ask it, as row by row.
        flush();
        if (r.key.nulls && !kinds) kinds = keyColumnKinds(shape.Fields());
        existing = lookUpAlone(table, r.key, kinds.value_or(KeyColumnKinds{true, true, true}));
      }
      if (existing || seenInDryRun(r.key)) {
        flush();
        const long long releases = lockReleases_;
        if (!askToGoOn(r.key)) return false;
        // Another import may have written while the lock was let go.
        if (lockReleases_ != releases) lookUpFrom(i + 1);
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
        if (!plain) unplainSince = true;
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
