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
std::string batchLookupSql(const std::string& table, size_t rows) {
  std::string sql;
  for (size_t i = 0; i < rows; ++i) {
    if (i) sql += " UNION ALL ";
    sql += "SELECT " + std::to_string(i) + " WHERE EXISTS (SELECT 1 FROM " + table +
           " WHERE Tipo = ? AND Numero = ? AND Ano = ?)";
  }
  return sql;
}

}  // namespace

BatchedTransfer::BatchedTransfer(Form& form, store::Connection& source, store::Connection& target,
                                 int batchSize)
    : form_(form), source_(source), target_(target),
      batchSize_(std::clamp(batchSize, 1, kMaxBatch)) {}

BatchedTransfer::~BatchedTransfer() = default;

std::vector<bool> BatchedTransfer::lookUp(const std::string& table, const std::vector<Row>& batch) {
  auto& command = lookups_[batch.size()];
  if (!command) command = std::make_unique<store::Command>(target_, batchLookupSql(table, batch.size()));
  std::vector<store::Value> keys;
  keys.reserve(batch.size() * 3);
  for (auto& r : batch) {
    keys.emplace_back(r.tipo);
    keys.emplace_back(r.numero);
    keys.emplace_back(r.ano);
  }
  std::vector<bool> found(batch.size(), false);
  store::Recordset hits;
  hits.Open(*command, keys, store::adOpenDynamic, store::adLockUnspecified);
  while (!hits.EOF_()) {
    size_t i = std::stoul(hits.Fields().Item(0).Value().toText());
    if (i < found.size()) found[i] = true;
    hits.MoveNext();
  }
  return found;
}

TransferOutcome BatchedTransfer::run() {
  const int16_t tableCount = rules::toInt16(form_.tableCount());
  store::Recordset source;
  for (int position = 1; position <= tableCount;) {
    const std::string table = form_.tableText(position);
    lookups_.clear();
    source.Open("select * from " + table, source_, store::adOpenUnspecified, store::adLockUnspecified, -1);
    if (!(source.BOF() && source.EOF_())) {
      store::Recordset shape;
      shape.Open("select * from " + table + " where 1 = 0", target_, store::adOpenDynamic,
                 store::adLockOptimistic);
      auto& target = shape.Fields();
      const int16_t last = rules::toInt16(static_cast<long long>(target.Count()) - 1);
      std::vector<std::string> names;
      for (int column = 0; column <= last; ++column)
        if (!rules::isExcluded(target.Item(column).Name())) names.push_back(target.Item(column).Name());
      auto& fields = source.Fields();
      std::vector<int> from(names.size(), -1);
      int hash = -1;
      for (size_t j = 0; j < names.size(); ++j) {
        for (int k = 0; k < fields.Count(); ++k)
          if (rules::upper(fields.Item(k).Name()) == rules::upper(names[j])) from[j] = k;
        if (rules::upper(names[j]) == "HASH_VAMOR") hash = static_cast<int>(j);
      }
      const bool hashRule = rules::hasHashRule(table);
      store::BulkInsert writer(shape, names);
      std::set<Key> written;
      std::vector<std::vector<store::Value>> pending;
      std::vector<const Row*> pendingRows;  // told to the observer once written
      auto flush = [&] {
        try {
          if (!dryRun_) writer.write(pending);
        } catch (...) {
          if (observer_)
            for (const Row* p : pendingRows) observer_->rowSettled(p->tipo, p->numero, p->ano, RowFate::Failed);
          throw;
        }
        if (observer_)
          for (const Row* p : pendingRows) observer_->rowSettled(p->tipo, p->numero, p->ano, RowFate::Inserted);
        pending.clear();
        pendingRows.clear();
      };

      while (!source.EOF_()) {
        std::vector<Row> batch;
        while (!source.EOF_() && static_cast<int>(batch.size()) < batchSize_) {
          auto& f = source.Fields();
          Row r;
          r.tipo = f.Item("Tipo").Value().toText();
          r.numero = f.Item("Numero").Value().toText();
          r.ano = f.Item("Ano").Value().toText();
          r.values.reserve(static_cast<size_t>(f.Count()));
          for (int k = 0; k < f.Count(); ++k) r.values.push_back(f.Item(k).Value());
          batch.push_back(std::move(r));
          source.MoveNext();
        }
        std::vector<bool> found = lookUp(table, batch);
        for (size_t i = 0; i < batch.size(); ++i) {
          Row& r = batch[i];
          Key key{r.tipo, r.numero, r.ano};
          ++stats_.read;
          if (found[i] || written.count(key)) {
            flush();
            ++stats_.existing;
            if (observer_) observer_->rowSettled(r.tipo, r.numero, r.ano, RowFate::Existing);
            if (observer_) observer_->rowDone(stats_);
            std::string prompt = RecordTransfer::duplicatePrompt(r.tipo, r.numero, r.ano);
            if (form_.messageBox(prompt, kYesNo) == kNo) return TransferOutcome::Stopped;
            if (observer_ && observer_->stopRequested()) return TransferOutcome::Stopped;
            continue;
          }
          std::vector<store::Value> row;
          row.reserve(names.size());
          for (size_t j = 0; j < names.size(); ++j) {
            if (from[j] < 0) {
              flush();
              source.Fields().Item(names[j]);  // raises the store's own error for the missing column
            }
            row.push_back(r.values[static_cast<size_t>(from[j])]);
          }
          if (hashRule) {
            if (hash < 0) {
              flush();
              shape.Fields().Item("Hash_Vamor");  // raises, as the row-by-row transfer would
            }
            if (row[static_cast<size_t>(hash)].IsNull()) row[static_cast<size_t>(hash)] = store::Value(std::string());
          }
          pending.push_back(std::move(row));
          pendingRows.push_back(&r);
          written.insert(std::move(key));
          ++stats_.inserted;
          if (pending.size() >= writer.rowsPerStatement()) flush();
          if (observer_) observer_->rowDone(stats_);
          if (observer_ && observer_->stopRequested()) {
            flush();
            return TransferOutcome::Stopped;
          }
        }
        flush();
      }
    }
    source.Close();
    if (position == std::numeric_limits<int16_t>::max()) store::throwOverflow();
    ++position;
  }
  return TransferOutcome::Completed;
}

}  // namespace engine
