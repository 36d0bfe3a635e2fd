#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ExitStatus.h"
#include "Options.h"
#include "TerminalForm.h"
#include "engine/ImportCommand.h"
#include "inspect/SourceInspection.h"

namespace {

bool isMdb(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".mdb") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The password lives in this process's memory: no core file may carry it away.
  ::prctl(PR_SET_DUMPABLE, 0);
  cli::Options options;
  int code = cli::readOptions(argc, argv, &options);
  if (code >= 0) return code;

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::absolute(options.file, ec);
  if (ec || !fs::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0) {
    cli::printError("não é possível ler o ficheiro " + options.file);
    return cli::kExitRefused;
  }
  file = fs::weakly_canonical(file, ec);
  const std::string folder = file.parent_path().string();
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file() && isMdb(e.path().filename().string())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  const std::string name = file.filename().string();
  const bool listed = std::find(files.begin(), files.end(), name) != files.end();

  cli::TerminalForm form(options, folder, files, listed ? name : std::string());
  if (listed) inspect::SourceInspection(form).run();

  if (options.command == "inspect") {
    for (auto& i : form.items()) std::printf("%s\t%s\n", i.text.c_str(), i.sub2.c_str());
    return form.items().empty() ? cli::kExitStopped : cli::kExitCompleted;
  }

  engine::ImportCommand command(form);
  command.setDryRun(options.dryRun);
  command.setObserver(&form);
  command.setBatchSize(options.batch);
  engine::ImportOutcome outcome = command.run();
  form.endProgress();
  if (outcome == engine::ImportOutcome::Refused || outcome == engine::ImportOutcome::NotConfirmed)
    return cli::kExitRefused;
  const auto& s = command.stats();
  std::printf("Resumo: lidos %lld, inseridos %lld, existentes %lld\n", s.read, s.inserted, s.existing);
  switch (outcome) {
    case engine::ImportOutcome::Completed: return cli::kExitCompleted;
    case engine::ImportOutcome::Stopped: return cli::kExitStopped;
    default: return cli::kExitErrorReport;
  }
}
