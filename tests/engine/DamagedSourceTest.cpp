// Damaged source files: listing and importing them never crash, hang or print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "MdbWriter.h"
#include "MovClienteFile.h"
#include "ScriptedForm.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "engine/ImportCommand.h"
#include "inspect/SourceInspection.h"

namespace engine {
namespace {

constexpr size_t kPage = 4096;

/// Sends this process's standard output and error to a file while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_[0] = ::dup(1);
    saved_[1] = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_[0], 1);
    ::dup2(saved_[1], 2);
    ::close(saved_[0]);
    ::close(saved_[1]);
  }

 private:
  int saved_[2];
};

struct Damaged {
  std::string name;
  std::string bytes;
};

std::vector<size_t> pagesOfType(const std::string& f, unsigned char type,
                                const char* owner = nullptr) {
  std::vector<size_t> out;
  for (size_t p = 1; p < f.size() / kPage; ++p) {
    if (static_cast<unsigned char>(f[p * kPage]) != type) continue;
    if (owner && f.compare(p * kPage + 4, 4, owner) != 0) continue;
    out.push_back(p);
  }
  return out;
}

// Copies of a good file, each damaged one way, from fixed seeds.
std::vector<Damaged> corpus(const std::string& good) {
  std::vector<Damaged> out;
  std::mt19937 random(20261218);
  const size_t pages = good.size() / kPage;
  for (size_t p = 0; p < pages; ++p) {
    std::string z = good;
    std::fill(z.begin() + p * kPage, z.begin() + (p + 1) * kPage, '\0');
    out.push_back({"zeroed page " + std::to_string(p), z});
    std::string c = good;
    size_t from = (p * 7 + 3) % pages;
    std::copy(good.begin() + from * kPage, good.begin() + (from + 1) * kPage,
              c.begin() + p * kPage);
    out.push_back({"page " + std::to_string(from) + " copied over " + std::to_string(p), c});
  }
  for (size_t cut :
       {size_t{0}, size_t{100}, kPage, 2 * kPage + 1, good.size() / 2, good.size() - 1})
    out.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  struct Region {
    const char* what;
    std::vector<size_t> pages;
    size_t from, to;
  };
  std::vector<Region> regions = {{"table definition", pagesOfType(good, 2), 0, 700},
                                 {"row offsets", pagesOfType(good, 1), 12, 80},
                                 {"rows", pagesOfType(good, 1), 3000, kPage},
                                 {"long values", pagesOfType(good, 1, "LVAL"), 0, kPage},
                                 {"usage maps", {3}, 0, kPage}};
  for (auto& r : regions) {
    for (int k = 0; k < 12 && !r.pages.empty(); ++k) {
      std::string f = good;
      size_t page = r.pages[random() % r.pages.size()];
      for (int i = 0; i < 1 + k % 4; ++i) {
        size_t at = page * kPage + r.from + random() % (r.to - r.from);
        f[at] = static_cast<char>(random());
      }
      out.push_back({std::string("flipped bytes in ") + r.what + " " + std::to_string(k), f});
    }
  }
  for (int k = 0; k < 4; ++k) {
    std::string f(good.size(), '\0');
    for (auto& c : f) c = static_cast<char>(random());
    if (k % 2)
      std::copy(good.begin(), good.begin() + kPage, f.begin());  // a valid header, then noise
    out.push_back({"random bytes " + std::to_string(k), f});
  }
  return out;
}

// How long the program waits for a silent reader (the store's AccessBackend::kDeadlineMs).
constexpr double kReaderDeadlineSeconds = 5.0;

TEST(DamagedSource, NeitherCrashesNorHangsNorPrints) {
  if (!support::TestServer::available()) GTEST_SKIP() << "run through scripts/with-test-db";
  support::TempDir dir;
  support::TestDatabase db;
  db.execute(
      "CREATE TABLE movcliente (numregisto integer, tipo varchar(20), numero integer, ano integer, "
      "nota {text}, hash_vamor varchar(100))");
  std::string err;
  support::MovClienteFile file{
      .tipoLength = 20,
      .nota = true,
      .generateCount = 200,
      .generateRow =
          R"([null, "FT", "{i}", 2024, "uma nota comprida o bastante para uma página de valores longos, número {i}, ação", null])"};
  ASSERT_TRUE(support::makeMdbFromJson(file.json(), dir.file("bom.mdb"), &err)) << err;
  std::ifstream in(dir.file("bom.mdb"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  const std::string output = dir.file("output.txt");

  int listed = 0, refused = 0;
  double slowest = 0;
  for (const Damaged& d : corpus(good)) {
    SCOPED_TRACE(d.name);
    { std::ofstream(dir.file("mau.mdb"), std::ios::binary | std::ios::trunc) << d.bytes; }
    support::ScriptedForm form;
    form.folder = dir.path();
    form.selected = "mau.mdb";
    form.fillValid(support::TestServer::dataSource(), support::TestServer::login(),
                   support::TestServer::password(), db.name());
    form.answerWhenScriptEnds = kYes;
    bool ok;
    ImportOutcome outcome;
    double seconds;
    {
      CapturedOutput quiet(output);
      // Only the reader's deadline is promised: the inspection reads nothing but the file, and
      // a reader that falls silent ends it one deadline later. The import's time is the
      // target's too, which nothing bounds; a hang there still keeps the test from passing.
      auto start = std::chrono::steady_clock::now();
      ok = inspect::SourceInspection(form).run();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) form.tables.push_back({"MovCliente", "MovCliente", "0"});
      outcome = ImportCommand(form).run();
    }
    slowest = std::max(slowest, seconds);
    EXPECT_LT(seconds, kReaderDeadlineSeconds + 3.0)
        << "a silent reader ends the inspection at its deadline; room for a busy machine";
    (ok ? listed : refused)++;
    // A damaged file may still give some of its rows (the inspection may have lost only the
    // NumRegisto column, say); what it may never do is end any other way than these two.
    EXPECT_TRUE(outcome == ImportOutcome::Completed || outcome == ImportOutcome::Failed);
    if (outcome == ImportOutcome::Failed) {
      EXPECT_EQ(form.prompts(kCritical).size(), 1u);
    }
    EXPECT_EQ(form.lastPointer(), kDefaultPointer);
  }
  std::ifstream printed(output);
  std::string text((std::istreambuf_iterator<char>(printed)), {});
  EXPECT_EQ(text, "") << "the reader's own output never reaches ours";
  RecordProperty("listed", listed);
  RecordProperty("refused", refused);
  RecordProperty("slowest_inspection_seconds", std::to_string(slowest));
  std::printf("damaged copies: %d still listed, %d refused; slowest inspection %.2f s\n", listed,
              refused, slowest);
}

}  // namespace
}  // namespace engine
