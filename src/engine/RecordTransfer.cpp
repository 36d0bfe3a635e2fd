#include "RecordTransfer.h"

#include <cstdint>
#include <limits>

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
    // The key texts go in as parameters of one prepared lookup: the same comparison as quoted
    // literals, without letting a quote in a key reach the SQL.
    store::Command lookupQuery(target_, "select * from " + table +
                                            " where Tipo = ? and Numero = ? and Ano = ?");
    const bool hashRule = rules::hasHashRule(table);
    const std::string tableKey = dryRun_ ? upper(table) : std::string();
    if (!(source.BOF() && source.EOF_())) {
      while (!source.EOF_()) {
        auto& f = source.Fields();
        std::string tipo = f.Item("Tipo").Value().toText();
        std::string numero = f.Item("Numero").Value().toText();
        std::string ano = f.Item("Ano").Value().toText();
        bool found;
        try {
          lookup.Open(lookupQuery, {tipo, numero, ano}, store::adOpenDynamic, store::adLockOptimistic);
          found = !(lookup.BOF() && lookup.EOF_());
          // A dry run writes nothing, so the rows it would have written are remembered instead.
          std::tuple<std::string, std::string, std::string, std::string> key;
          if (dryRun_) {
            key = std::make_tuple(tableKey, tipo, numero, ano);
            found = found || seen_.count(key);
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
            if (dryRun_) seen_.insert(std::move(key));
            else lookup.Update();
            ++stats_.inserted;
            lookup.Close();
          }
        } catch (...) {
          if (observer_) observer_->rowSettled(tipo, numero, ano, RowFate::Failed);
          throw;
        }
        if (!found) {
          if (observer_) observer_->rowSettled(tipo, numero, ano, RowFate::Inserted);
          if (observer_) observer_->rowDone(stats_);
          if (observer_ && observer_->stopRequested()) return TransferOutcome::Stopped;
          source.MoveNext();
          continue;
        }
        ++stats_.existing;
        std::string prompt = duplicatePrompt(f.Item("Tipo").Value().toText(),
                                             f.Item("Numero").Value().toText(),
                                             f.Item("Ano").Value().toText());
        if (observer_) observer_->rowSettled(tipo, numero, ano, RowFate::Existing);
        if (observer_) observer_->rowDone(stats_);
        if (form_.messageBox(prompt, kYesNo) == kNo) {
          lookup.Close();
          return TransferOutcome::Stopped;
        }
        lookup.Close();
        if (observer_ && observer_->stopRequested()) return TransferOutcome::Stopped;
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
