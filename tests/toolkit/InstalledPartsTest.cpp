#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/ScopedVariable.h"
#include "toolkit/InstalledParts.h"
#include "toolkit/kwTools.h"

namespace {

// The install rules and the run-time lookup agree: a program in the configured bin/ finds its
// parts in the configured parts folder, named without "..".
TEST(InstalledPartsTest, TheProgramsFolderLeadsToTheConfiguredPartsFolder) {
  EXPECT_EQ(InstalledParts::FolderFor(VANTREL_TEST_BINDIR), VANTREL_TEST_PARTS_DIR);
}

// The same lookup from this test program's own folder, with a part put where an installed tree
// would have it (and taken away again).
TEST(InstalledPartsTest, FindsAPartInTheInstalledPlaceAfterTheVariable) {
  namespace fs = std::filesystem;
  const std::string name = "vantrel-test-part-" + std::to_string(::getpid());
  const fs::path folder = InstalledParts::Folder();
  std::error_code ignored;
  const bool made = fs::create_directories(folder, ignored);
  const std::string part = (folder / name).string();
  std::ofstream(part) << "#!/bin/sh\n";
  ScopedVariable none("VANTREL_TEST_PART", nullptr);

  EXPECT_EQ(InstalledParts::Find(name, "VANTREL_TEST_PART", false), part);
  EXPECT_EQ(InstalledParts::Find(name, "VANTREL_TEST_PART", true), "") << "not executable: no program";
  ::chmod(part.c_str(), 0755);
  EXPECT_EQ(InstalledParts::Find(name, "VANTREL_TEST_PART", true), part);
  {
    ScopedVariable chosen("VANTREL_TEST_PART", "/opt/elsewhere/part");
    EXPECT_EQ(InstalledParts::Find(name, "VANTREL_TEST_PART", true), "/opt/elsewhere/part");
  }
  ScopedVariable empty("VANTREL_TEST_PART", "");
  EXPECT_EQ(InstalledParts::Find(name, "VANTREL_TEST_PART", true), part) << "an empty variable chooses nothing";
  EXPECT_EQ(InstalledParts::Find(name + "-missing", "VANTREL_TEST_PART", false), "");

  fs::remove(part, ignored);
  // Only the folders this test made, and only when nothing else came into them meanwhile.
  for (fs::path f = folder; made && f != fs::path(kwTools::ProgramFolder()) && fs::is_empty(f, ignored);
       f = f.parent_path()) {
    fs::remove(f, ignored);
  }
}

}  // namespace
