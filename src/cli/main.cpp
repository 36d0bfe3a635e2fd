// The command-line program: finds the files named, imports each and prints the summary.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "ExitStatus.h"
#include "Options.h"
#include "SourceDiagnosis.h"
#include "StopSignals.h"
#include "TerminalForm.h"
#include "engine/ImportCommand.h"
#include "inspect/SourceInspection.h"
#include "platform/Platform.h"
#include "store/Text.h"

namespace {

namespace fs = std::filesystem;

bool isMdb(const std::string& name) {
  if (name.size() <= 4) return false;
  return store::equalsNoCase(std::string_view(name).substr(name.size() - 4), ".mdb");
}

// The folder's Access files as the window's file list shows them, plus the file named on the
// line whatever its extension. Entries that cannot be read (a symlink loop, no permission) are
// left out rather than ending the program.
std::vector<std::string> folderFiles(const fs::path& folder, const std::string& named) {
  std::vector<std::string> files{named};
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    std::string name = platform::text(it->path().filename());
    if (name != named && isMdb(name) && it->is_regular_file(entryError) && !entryError)
      files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Source {
  std::string typed;  // as the command line names it
  fs::path folder;
  std::string name;
};

bool locate(const std::string& typed, Source* out) {
  std::error_code ec;
  fs::path file = fs::absolute(platform::path(typed), ec);
  if (ec || !fs::is_regular_file(file, ec) || !platform::readable(file)) {
    cli::printError("não é possível ler o ficheiro " + typed);
    return false;
  }
  file = fs::weakly_canonical(file, ec);
  out->typed = typed;
  out->folder = file.parent_path();
  out->name = platform::text(file.filename());
  return true;
}

// Decimal comma, as the operator reads numbers.
std::string decimal(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string summary(const engine::TransferStats& s, double seconds, double busySeconds,
                    bool dryRun) {
  std::string line = "lidos " + std::to_string(s.read) + ", inseridos " +
                     std::to_string(s.inserted) + ", existentes " + std::to_string(s.existing) +
                     "; " + decimal(seconds, 1) + " s, " +
                     decimal(busySeconds > 0 ? s.read / busySeconds : 0, 0) + " linhas/s";
  if (s.fallbacks == 1) line += "; 1 instrução recusada e repetida linha a linha";
  if (s.fallbacks > 1)
    line += "; " + std::to_string(s.fallbacks) + " instruções recusadas e repetidas linha a linha";
  if (dryRun) line += " (simulação: nada foi escrito)";
  return line;
}

// What a stop signal interrupted, in the operator's words: only a row that was in hand was
// completed.
const char* interruption(engine::ImportOutcome outcome, const cli::TerminalForm& form,
                         const engine::TransferStats& stats) {
  if (outcome == engine::ImportOutcome::Interrupted)
    return "interrompida à espera da outra importação para esta empresa; nada foi escrito";
  if (outcome == engine::ImportOutcome::Refused || outcome == engine::ImportOutcome::NotConfirmed)
    return cli::kInterruptedBeforeConnectingText;
  if (form.interruptedAtPrompt()) return "interrompida na pergunta; nenhuma linha ficou a meio";
  if (stats.read == 0) return "interrompida antes da primeira linha; nada foi escrito";
  return "interrompida; a linha em curso ficou completa";
}

int inspectFiles(const cli::Options& options, const std::vector<Source>& sources,
                 cli::Session& session) {
  int status = cli::kExitCompleted;
  for (const Source& src : sources) {
    const std::string& typed = src.typed;
    cli::TerminalForm form(options, session, platform::text(src.folder),
                           folderFiles(src.folder, src.name), src.name);
    inspect::SourceInspection(form).run();
    if (form.items().empty()) {
      cli::printError(typed + ": " + cli::whyNoTable(platform::text(src.folder), src.name));
      status = cli::kExitStopped;
    }
    for (auto& i : form.items()) {
      if (options.files.size() > 1) std::printf("%s\t", typed.c_str());
      std::printf("%s\t%s\n", i.text.c_str(), i.sub2.c_str());
    }
  }
  return status;
}

int importFiles(const cli::Options& options, const std::vector<Source>& sources,
                cli::Session& session) {
  using clock = std::chrono::steady_clock;
  engine::TransferStats total;
  double totalSeconds = 0, totalBusy = 0;
  int status = cli::kExitCompleted;
  size_t done = 0;
  for (const Source& src : sources) {
    const std::string& typed = src.typed;
    cli::TerminalForm form(options, session, platform::text(src.folder),
                           folderFiles(src.folder, src.name), src.name);
    if (!inspect::SourceInspection(form).run())
      cli::printError(typed + ": " + cli::whyNoTable(platform::text(src.folder), src.name));

    engine::ImportCommand command(form);
    command.setDryRun(options.dryRun);
    command.setObserver(&form);
    command.setBatchSize(options.batch);
    auto started = clock::now();
    engine::ImportOutcome outcome = command.run();
    form.endProgress();
    double seconds = std::chrono::duration<double>(clock::now() - started).count();
    double busy = seconds - std::chrono::duration<double>(form.waited()).count();
    ++done;
    const int signal = cli::StopSignals::received();
    if (signal) {
      form.eraseEcho();
      std::fprintf(stderr, "importa-tabelas: %s\n", interruption(outcome, form, command.stats()));
    }
    if (outcome == engine::ImportOutcome::Refused ||
        outcome == engine::ImportOutcome::NotConfirmed ||
        outcome == engine::ImportOutcome::Interrupted) {
      status = signal ? 128 + signal : cli::kExitRefused;
      break;
    }
    const auto& s = command.stats();
    const std::string label = options.files.size() > 1 ? "Resumo de " + typed + ": " : "Resumo: ";
    std::printf("%s%s\n", label.c_str(), summary(s, seconds, busy, options.dryRun).c_str());
    total.read += s.read;
    total.inserted += s.inserted;
    total.existing += s.existing;
    total.fallbacks += s.fallbacks;
    totalSeconds += seconds;
    totalBusy += busy;
    if (signal)
      status = 128 + signal;
    else if (outcome == engine::ImportOutcome::Stopped)
      status = cli::kExitStopped;
    else if (outcome == engine::ImportOutcome::Failed)
      status = cli::kExitErrorReport;
    if (status != cli::kExitCompleted) break;
  }
  if (options.files.size() > 1)
    std::printf("Total (%zu de %zu ficheiros): %s\n", done, options.files.size(),
                summary(total, totalSeconds, totalBusy, options.dryRun).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The password lives in this process's memory: no core file may carry it away.
  platform::startProgram();
#ifdef SIGPIPE
  // A reader that dies turns the next write to it into SIGPIPE; the write's error says enough.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  cli::StopSignals::install();
  // Whole lines, each as it is written, so that the two streams keep their order on a
  // terminal and in one file alike.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);

  cli::Options options;
  std::vector<std::string> args = platform::arguments(argc, argv);
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  int code = cli::readOptions(static_cast<int>(args.size()), argp.data(), &options);
  if (code != cli::kContinue) return code;

  // Every source is found before the log is opened, so that the log can never be one of them.
  std::vector<Source> sources;
  std::vector<cli::FileId> sourceIds;
  for (const std::string& typed : options.files) {
    Source src;
    if (!locate(typed, &src)) return cli::kExitRefused;
    cli::FileId id;
    if (cli::fileId(platform::text(src.folder / platform::path(src.name)), &id))
      sourceIds.push_back(id);
    sources.push_back(std::move(src));
  }
  cli::Session session;
  if (!options.logPath.empty()) {
    // A log over its size limit is a write error to report, not a signal that ends us unsaid.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);  // Windows has no file size limit signal
#endif
    std::string err;
    cli::RunLog::Opened opened = session.log.open(options.logPath, sourceIds, &err);
    if (opened != cli::RunLog::Opened::Ok) {
      cli::printError(err);
      return opened == cli::RunLog::Opened::IsSource ? cli::kExitRefused : cli::kExitErrorReport;
    }
  }
  int status = options.command == "inspect" ? inspectFiles(options, sources, session)
                                            : importFiles(options, sources, session);
  // A failure met during the run ended it in the error report, which named it.
  const bool reported = !session.log.failure().empty() && status == cli::kExitErrorReport;
  if (!session.log.close()) {
    if (!reported) cli::printError(session.log.failure());
    status = cli::kExitErrorReport;
  }
  return status;
}
