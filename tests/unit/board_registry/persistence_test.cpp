// The registry in its file: defaults on a cold start, every change kept when the call returns, and a
// board killed at any moment, even in the middle of a save, comes back whole.
#include "registry.h"
#include "talven_key.h"
#include "temporary_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace board {
namespace {

// Runs Registry objects against a real file in a directory made for each test, and opens the same
// path again to see what a restart would load. kDefaults seeds a cold start; once the file exists,
// its text counts instead. Several tests compare the file or a restarted registry with exportText,
// since a save writes exactly that text. The last test kills a forked board around its saves and
// checks which numbered changes the file kept.
constexpr std::string_view kDefaults =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n"
    "\"Dll\"=\"talven.dll\"\n"
    "\"Index\"=dword:00000001\n";

std::u16string numbered(std::u16string_view prefix, std::uint32_t number) {
  const std::string digits = std::to_string(number);
  return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

// std::to_chars writes neither leading zeros nor a terminator, so the end pointer it returns
// bounds the string: hex(255) is "ff". Eight digits hold the largest 32-bit number.
std::string hex(std::uint32_t number) {
  char digits[8];
  return {digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr};
}

class RegistryFile : public ::testing::Test {
 protected:
  // Composes the paths but creates neither file, so the first Registry of a test starts cold. The
  // temporary name has to be the one a save uses.
  void SetUp() override {
    directory = testsupport::makeTemporaryDirectory("board_registry");
    file = directory / "registry.reg";
    temporary = directory / "registry.reg.tmp";
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file on return.
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path directory;
  std::filesystem::path file;
  std::filesystem::path temporary;  // where a save writes before it renames
};

TEST_F(RegistryFile, ColdStartLoadsTheDefaultsAndWritesThem) {
  Registry registry(file, kDefaults);
  EXPECT_EQ(registry.getValue(kTalven, u"Index"), dwordValue(1));
  EXPECT_EQ(contents(file), registry.exportText());
}

TEST_F(RegistryFile, AnExistingFileWinsOverTheDefaults) {
  {
    Registry registry(file, kDefaults);
    ASSERT_EQ(registry.setValue(kTalven, u"Index", dwordValue(5)), ERROR_SUCCESS);
  }
  // These defaults name another key and another Index: reading 5, with no Other key, shows that
  // the file replaces the defaults and is not merged with them.
  Registry restarted(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Other]\n\"Index\"=dword:00000009\n");
  EXPECT_EQ(restarted.getValue(kTalven, u"Index"), dwordValue(5));
  EXPECT_FALSE(restarted.keyExists(u"HKCU\\Other"));
}

TEST_F(RegistryFile, EveryChangeIsInTheFileWhenTheCallReturns) {
  Registry registry(file, kDefaults);
  // The order matters: BackLight must exist before a value can be set in it, and the later
  // deleteKey takes it away with its parent.
  const std::function<bool()> changes[] = {
      [&] { return registry.createKey(u"HKCU\\ControlPanel\\BackLight").isNew; },
      [&] {
        return registry.setValue(u"HKCU\\ControlPanel\\BackLight", u"ACBacklightLevel", dwordValue(50)) ==
               ERROR_SUCCESS;
      },
      [&] { return registry.setValue(kTalven, u"Prefix", stringValue(u"TLV")) == ERROR_SUCCESS; },
      [&] {
        return registry.setValue(kTalven, u"IClass", multiStringValue({u"{1}", u"{2}"})) == ERROR_SUCCESS;
      },
      [&] { return registry.setValue(kTalven, u"Blob", binaryValue(std::string(100, '\xAA'))) == ERROR_SUCCESS; },
      [&] {
        // Three bytes cannot be UTF-16 text, so this checks that raw data of a string type also
        // survives the file.
        return registry.setValue(kTalven, u"Raw", Value{REG_SZ, "odd"}) == ERROR_SUCCESS;
      },
      [&] { return registry.deleteValue(kTalven, u"Index") == ERROR_SUCCESS; },
      [&] { return registry.deleteKey(u"HKCU\\ControlPanel") == ERROR_SUCCESS; },
      [&] { return registry.importText("REGEDIT4\n[HKLM\\Imported]\n@=\"yes\"\n").status == ERROR_SUCCESS; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    ASSERT_TRUE(changes[i]()) << "change " << i;
    // A second board on the same file sees it while the first still runs, as a restart after a kill would.
    EXPECT_EQ(Registry(file, "").exportText(), registry.exportText()) << "change " << i;
  }
}

TEST_F(RegistryFile, ALeftoverTemporaryFileIsIgnored) {
  // The cut key line and the 5000 zero bytes cannot be parsed, so a restart that read either would
  // throw.
  const std::string leftovers[] = {"", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Dri", std::string(5000, '\0')};
  for (const std::string& leftover : leftovers) {
    std::filesystem::remove(file);
    std::string saved;
    {
      Registry registry(file, kDefaults);
      ASSERT_EQ(registry.setValue(kTalven, u"Index", dwordValue(7)), ERROR_SUCCESS);
      saved = registry.exportText().value();
    }
    write(temporary, leftover);

    Registry restarted(file, "");
    EXPECT_EQ(restarted.exportText(), saved);
    // The next save writes over the leftover and renames it to the real file, so nothing stays
    // under the temporary name.
    ASSERT_EQ(restarted.setValue(kTalven, u"Index", dwordValue(8)), ERROR_SUCCESS);
    EXPECT_EQ(Registry(file, "").getValue(kTalven, u"Index"), dwordValue(8));
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
}

// Each way of changing the registry reports the failed save, and memory and file both stay as they
// were. Once the obstacle is removed the same setValue succeeds, so the failure does not stick.
TEST_F(RegistryFile, AChangeThatCannotBeSavedIsNotMade) {
  Registry registry(file, kDefaults);
  const std::string before = contents(file);
  std::filesystem::create_directory(temporary);  // the save cannot open its temporary file

  EXPECT_EQ(registry.setValue(kTalven, u"Index", dwordValue(2)), ERROR_REGISTRY_IO_FAILED);
  const Registry::Created created = registry.createKey(u"HKLM\\New");
  EXPECT_EQ(created.status, ERROR_REGISTRY_IO_FAILED);
  EXPECT_FALSE(created.isNew);
  EXPECT_EQ(registry.deleteKey(kTalven), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(registry.importText("REGEDIT4\n[HKLM\\New]\n").status, ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(registry.createKey(kTalven).status, ERROR_SUCCESS);  // no change, nothing to save

  EXPECT_EQ(registry.getValue(kTalven, u"Index"), dwordValue(1));
  EXPECT_FALSE(registry.keyExists(u"HKLM\\New"));
  EXPECT_EQ(registry.exportText(), before);
  EXPECT_EQ(contents(file), before);

  std::filesystem::remove(temporary);
  EXPECT_EQ(registry.setValue(kTalven, u"Index", dwordValue(2)), ERROR_SUCCESS);
  EXPECT_EQ(Registry(file, "").getValue(kTalven, u"Index"), dwordValue(2));
}

TEST_F(RegistryFile, TextThatCannotBeLoadedStopsTheStartWithItsLine) {
  struct Case {
    std::string fileText;  // empty: no file
    std::string defaults;
    const char* where;
  };
  // In the first case a broken file stops the start although the defaults are good. The third
  // would be a complete dword with a newline after it; without one the registry takes the file as
  // cut short, while parseRegText alone accepts a last line that has no newline.
  const Case cases[] = {
      {"REGEDIT4\n\n[HKLM\\x]\n\"a\"=dword:zz\n", std::string(kDefaults), "line 4"},
      {"", "REGEDIT4\n[HKLM\\x]\n\"a\"=\"open\n", "line 3"},
      {"REGEDIT4\n\n[HKLM\\x]\n\"a\"=dword:000", std::string(kDefaults), "line 4: the file ends inside this line"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (!c.fileText.empty()) write(file, c.fileText);
    try {
      Registry registry(file, c.defaults);
      ADD_FAILURE() << "loaded " << c.fileText << c.defaults;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.where), std::string::npos) << error.what();
    }
    // A failed start neither writes the defaults nor removes the faulty file.
    EXPECT_EQ(std::filesystem::exists(file), !c.fileText.empty());
  }
}

// A child board makes numbered changes, each one an import that sets "Count" and adds a value, and
// reports each one that returned; it is killed at varying points and the file must hold a whole state
// with at least every reported change.
TEST_F(RegistryFile, KilledAtAnyMomentComesBackWhole) {
  std::string blob = "\"Blob\"=hex:00";  // makes every save long
  for (int i = 1; i < 2000; ++i) blob += ",00";
  blob += "\n";
  for (std::uint32_t round = 0; round < 30; ++round) {
    std::filesystem::remove(file);
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      Registry registry(file, kDefaults);
      for (std::uint32_t i = 1; i < 10000; ++i) {
        const std::string text =
            "REGEDIT4\n[HKLM\\Count]\n\"Count\"=dword:" + hex(i) + "\n\"v" + std::to_string(i) + "\"=dword:1\n" + blob;
        // _exit skips the test framework's cleanup, which in the child would remove the directory
        // the parent still uses.
        if (registry.importText(text).status != ERROR_SUCCESS) ::_exit(1);
        if (::write(acks[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(acks[1]);
    std::uint32_t reported = 0;
    // Waits for one report in round 0 and ten in round 9; a read of 0 bytes, once the child has
    // ended, also stops it.
    for (std::uint32_t received = 0; received <= round % 10 && ::read(acks[0], &reported, sizeof reported) == 4;)
      ++received;
    ::usleep(round * 37 % 500);  // so that the kill falls at a different step of the next save each round
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    // Takes the reports written between the last read and the kill. The parent has closed its own
    // write end, so the loop ends when the pipe is empty.
    for (std::uint32_t more = 0; ::read(acks[0], &more, sizeof more) == 4;) reported = more;
    ::close(acks[0]);

    const Registry restarted(file, "");
    const std::optional<std::uint32_t> count = asDword(restarted.getValue(u"HKLM\\Count", u"Count").value_or(Value{}));
    ASSERT_TRUE(count) << "round " << round;
    const std::uint32_t kept = *count;
    // The child may die after a save and before its report, so with 5 reported the file may hold 5
    // or 6. It cannot hold 7, as import 7 starts after report 6 is written.
    EXPECT_TRUE(kept == reported || kept == reported + 1) << "round " << round << ": " << kept << " after " << reported;
    for (std::uint32_t i = 1; i <= kept; ++i) EXPECT_TRUE(restarted.getValue(u"HKLM\\Count", numbered(u"v", i)));
    // Count and its value come in one import: a v7 beside a Count of 6 would mean that half a
    // change was saved.
    EXPECT_FALSE(restarted.getValue(u"HKLM\\Count", numbered(u"v", kept + 1)));
    EXPECT_EQ(restarted.getValue(kTalven, u"Dll"), stringValue(u"talven.dll"));
  }
}

}  // namespace
}  // namespace board
