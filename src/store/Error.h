#pragma once

// The store's one error type, and every number and text it raises, each with its factory.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace store {

/// A failed store operation: a signed 32-bit number, a description and, when the failure has
/// one, its SQLSTATE.
class Error : public std::runtime_error {
 public:
  Error(int32_t number, const std::string& description, std::string sqlState = {})
      : std::runtime_error(description),
        number_(number),
        description_(description),
        sqlState_(std::move(sqlState)) {}

  /// The error's number; failure codes have the top bit set.
  int32_t Number() const noexcept { return number_; }
  /// The error's description, never holding the password.
  const std::string& Description() const noexcept { return description_; }
  /// The five-character SQLSTATE of the failure's first diagnostic ("42S02"); empty if none.
  const std::string& sqlState() const noexcept { return sqlState_; }

 private:
  int32_t number_;
  std::string description_;
  std::string sqlState_;
};

/// SQLSTATEs the store raises or that callers act on.
inline constexpr const char* kGeneralErrorState = "HY000";
inline constexpr const char* kTimeoutState = "HYT00";
inline constexpr const char* kTableNotFoundState = "42S02";

/// Numbers the store raises.
inline constexpr int32_t kFailure = -2147467259;          // 0x80004005, what ODBC failures carry
inline constexpr int32_t kItemNotFound = -2146825023;     // 0x800A0CC1, no field of that name
inline constexpr int32_t kNotAllowed = -2146825069;       // 0x800A0C93, operation not allowed now
inline constexpr int32_t kNoCurrentRecord = -2146825267;  // 0x800A0BCD, BOF or EOF
inline constexpr int32_t kOverflow = 6;
/// Numbers the window platform raises (and the report shows for a memory shortage).
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kDeviceUnavailable = 68;
inline constexpr int32_t kIndexOutOfBounds = 35600;

/// Texts that go with those numbers.
inline constexpr const char* kOverflowText = "Overflow";
inline constexpr const char* kOutOfMemoryText = "Out of memory";
inline constexpr const char* kIndexOutOfBoundsText = "Index out of bounds";
inline constexpr const char* kDeviceUnavailableText = "O dispositivo não está disponível: ";
inline constexpr const char* kClosedText =
    "A operação não é permitida quando o objecto está fechado.";
inline constexpr const char* kAlreadyOpenText =
    "A operação não é permitida quando o objecto está aberto.";
inline constexpr const char* kNotAllowedText = "A operação não é permitida neste contexto.";
inline constexpr const char* kConnectionClosedText = "A ligação está fechada.";
inline constexpr const char* kNoCurrentRecordText =
    "BOF ou EOF é verdadeiro, ou o registo actual foi eliminado; a operação pedida requer um "
    "registo actual.";
inline constexpr const char* kItemNotFoundText =
    "Não foi possível encontrar o item na colecção correspondente ao nome ou ordinal pedido.";

/// Another import into the same company holds the target's import lock.
inline constexpr const char* kImportRunningText =
    "Está a decorrer outra importação para esta empresa.";

/// The start of every description of an Access file the reader could not read through.
inline constexpr const char* kUnreadableText = "[HY000] O ficheiro não pôde ser lido: ";
/// A source file that changed while it was being read.
inline constexpr const char* kFileChangedText = "o ficheiro foi alterado durante a importação";
/// The reader sent something its protocol does not have.
inline constexpr const char* kBadAnswerText = "resposta inválida do leitor.";
/// The reader is gone.
inline constexpr const char* kReaderEndedText = "o leitor terminou.";

/// The description of a table whose walk ended short of the rows it declares.
inline std::string damagedFileText(unsigned long long walked, unsigned long long declared) {
  return "o ficheiro está danificado: lidos " + std::to_string(walked) + " de " +
         std::to_string(declared) + " registos";
}

/// The description of a statement that ran past its timeout.
inline std::string commandTimeoutText(int seconds) {
  return "[HYT00] Tempo limite da instrução expirado: o servidor não respondeu em " +
         std::to_string(seconds) + " segundos.";
}

/// Said after an insert the program gave up on without the server's answer: the server may
/// still run it once it wakes, and the next run's lookup then finds its rows.
inline std::string mayHaveBeenWrittenText(size_t rows) {
  if (rows > 1)
    return "Atenção: os últimos " + std::to_string(rows) +
           " registos podem ter sido escritos (o servidor pode ainda executar a instrução); a "
           "próxima importação encontra-os e não os repete.";
  return "Atenção: o último registo pode ter sido escrito (o servidor pode ainda executar a "
         "instrução); a próxima importação encontra-o e não o repete.";
}

/// Why the reader gave up on a file that stopped answering its reads.
inline std::string slowFileText(int seconds) {
  return "o ficheiro não respondeu em " + std::to_string(seconds) +
         " segundos: a leitura ficou parada no sistema de ficheiros (uma partilha de rede lenta "
         "ou sem ligação?).";
}

/// A driver name longer than the driver manager can hold.
inline std::string driverNameTooLongText(size_t limit) {
  return "O nome do controlador em IMPORTA_SQLOLEDB_DRIVER é demasiado longo: o gestor de "
         "controladores ODBC aceita até " +
         std::to_string(limit) + " caracteres.";
}

/// Why a connection value cannot reach FreeTDS 1.3, which ends a braced value at "};".
inline std::string unsendableValueText(const std::string& box) {
  return "O valor de " + box + " contém \"};\", que o controlador FreeTDS não consegue receber.";
}

/// Throws a failure (kFailure) with that description, the driver's or the reader's words.
[[noreturn]] inline void throwFailure(const std::string& description,
                                      const std::string& sqlState = {}) {
  throw Error(kFailure, description, sqlState);
}
/// Throws a failure whose description opens with its SQLSTATE in brackets, as a driver's does.
[[noreturn]] inline void throwStated(const char* sqlState, const std::string& text) {
  throw Error(kFailure, "[" + std::string(sqlState) + "] " + text, sqlState);
}

/// Throws the overflow error (number 6, "Overflow").
[[noreturn]] inline void throwOverflow() { throw Error(kOverflow, kOverflowText); }

/// What the lock refusal adds: the holder may be an earlier run that the server has not yet
/// seen go (SQL Server checks an idle connection every 30 s by default: its keep-alive).
inline constexpr const char* kStalledImportText =
    "Pode ser uma importação anterior que ficou à espera do servidor: o servidor liberta a "
    "empresa quando der pela falta dessa ligação (o SQL Server verifica as ligações paradas a "
    "cada 30 segundos); tente de novo dentro de um minuto.";
/// Throws the error of an import that found another one running into its company.
[[noreturn]] inline void throwImportRunning() {
  throw Error(kFailure, std::string(kImportRunningText) + "\n" + kStalledImportText);
}

/// Throws the error of an operation on an object that is closed.
[[noreturn]] inline void throwClosed() { throw Error(kNotAllowed, kClosedText); }
/// Throws the error of opening an object that is already open.
[[noreturn]] inline void throwAlreadyOpen() { throw Error(kNotAllowed, kAlreadyOpenText); }
/// Throws the error of an operation the object's state does not allow.
[[noreturn]] inline void throwNotAllowed() { throw Error(kNotAllowed, kNotAllowedText); }
/// Throws the error of a statement or cursor whose connection has been closed.
[[noreturn]] inline void throwConnectionClosed() {
  throw Error(kNotAllowed, kConnectionClosedText);
}
/// Throws the error of moving on from past the last row.
[[noreturn]] inline void throwNoCurrentRecord() {
  throw Error(kNoCurrentRecord, kNoCurrentRecordText);
}
/// Throws the error of a field asked for by a name or position the row set lacks.
[[noreturn]] inline void throwItemNotFound() { throw Error(kItemNotFound, kItemNotFoundText); }

/// Throws the error of an Access file the reader could not read through, for that reason.
[[noreturn]] inline void throwUnreadable(const std::string& reason) {
  throw Error(kFailure, kUnreadableText + reason, kGeneralErrorState);
}
/// Throws the error of a reader answer outside its protocol.
[[noreturn]] inline void throwBadAnswer() { throwUnreadable(kBadAnswerText); }
/// Throws the error of a reader that is no longer running.
[[noreturn]] inline void throwReaderEnded() { throwUnreadable(kReaderEndedText); }
/// Throws the error of a system call that failed with that errno.
[[noreturn]] inline void throwSystemError(int err) {
  throwStated(kGeneralErrorState, std::strerror(err));
}
/// Throws the error of a reader program that is not installed.
[[noreturn]] inline void throwReaderMissing() {
  throwStated("IM003", "O leitor de ficheiros Access não está instalado.");
}
/// Throws the error of a query on the Access source other than its two shapes.
[[noreturn]] inline void throwSourceQuerySyntax() {
  throwStated("42000",
              "Erro de sintaxe na consulta: só são aceites \"select * from\" "
              "e \"SELECT colunas FROM\" uma tabela.");
}

/// Throws the error of preparing a statement on the Access source.
[[noreturn]] inline void throwSourceNotPreparable() {
  throwStated("HYC00", "A origem Access não aceita consultas preparadas.");
}
/// Throws the error of writing to the Access source.
[[noreturn]] inline void throwSourceReadOnly() {
  throwStated(kGeneralErrorState, "A origem Access só é lida.");
}

/// Throws the error of a connection string that names neither the source nor the target.
[[noreturn]] inline void throwNoDataSource() {
  throwStated("IM002",
              "Nome da origem de dados não encontrado e nenhum controlador "
              "predefinido especificado.");
}
/// Throws the error of a driver manager that could not start.
[[noreturn]] inline void throwNoDriverManager() {
  throw Error(kFailure, "Não foi possível iniciar o gestor de controladores ODBC.");
}
/// Throws the error of a login that took longer than its timeout.
[[noreturn]] inline void throwLoginTimeout(int seconds) {
  throwStated(kTimeoutState,
              "Tempo limite de início de sessão expirado: o servidor não respondeu em " +
                  std::to_string(seconds) + " segundos.");
}
/// Throws the error of a text holding a NUL, which drivers would cut there.
[[noreturn]] inline void throwNulInText() {
  throwStated("22021",
              "Um texto contém o carácter nulo (código 0), que não pode ser "
              "enviado ao destino sem perder o que vem depois dele.");
}
/// Throws the error of a value its target column cannot hold exactly (a fraction in an integer
/// column, more places than the column keeps): the server would round or cut it in silence.
[[noreturn]] inline void throwInexactValue(const std::string& value, const std::string& column) {
  throwStated("22003", "O valor " + value + " não cabe exactamente na coluna " + column +
                           " do destino: seria arredondado ou cortado.");
}
/// Throws the error of more parameters than the statement has markers.
[[noreturn]] inline void throwTooManyParameters() {
  throwStated("07002", "Parâmetros a mais para a instrução.");
}

/// Throws the window's error for a position outside a list.
[[noreturn]] inline void throwIndexOutOfBounds() {
  throw Error(kIndexOutOfBounds, kIndexOutOfBoundsText);
}
/// Throws the window's error for a drive or folder that cannot be read.
[[noreturn]] inline void throwDeviceUnavailable(const std::string& path) {
  throw Error(kDeviceUnavailable, kDeviceUnavailableText + path);
}

}  // namespace store
