// The registry in memory: key paths, values with their exact bytes, keys, enumeration, export and import.
#include "registry.h"
#include "talven_key.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace board {
namespace {

using namespace std::string_literals;

// "2a 00 ff" -> the three bytes.
std::string bytes(std::string_view hex) {
  std::string out;
  // Each byte takes two digits and a separator, and the last pair needs none after it: eight
  // characters give pairs at 0, 3 and 6.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(RegistryPaths, LookupIgnoresCaseAndExtraBackslashes) {
  Registry registry;
  ASSERT_EQ(registry.createKey(kTalven).status, ERROR_SUCCESS);
  struct Case {
    std::u16string path;
    bool found;
  };
  // Names match whole and without regard to case, and empty parts between backslashes are skipped:
  // talve is no key though talven is, and doubled backslashes change nothing. The three roots are
  // found although the test did not create them.
  const Case cases[] = {
      {std::u16string(kTalven), true},
      {u"hkey_local_machine\\DRIVERS\\builtin\\TalVen", true},
      {u"HKLM\\Drivers\\BuiltIn\\talven", true},
      {u"\\HKEY_LOCAL_MACHINE\\\\Drivers\\\\BuiltIn\\talven\\", true},
      {u"HKEY_LOCAL_MACHINE\\" + std::u16string(u"\\Drivers\\BuiltIn\\talven"), true},
      {u"HKEY_LOCAL_MACHINE\\Drivers", true},
      {u"HKEY_LOCAL_MACHINE", true},
      {u"HKEY_CURRENT_USER", true},
      {u"HKEY_CLASSES_ROOT", true},
      {u"HKEY_CURRENT_USER\\Drivers\\BuiltIn\\talven", false},
      {u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talve", false},
      {u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven\\x", false},
      {u"HKEY_LOCAL_MACHINE\\Drivers BuiltIn", false},
      {u"Drivers\\BuiltIn\\talven", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.keyExists(c.path), c.found) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(RegistryPaths, PathsWithoutAKnownRootAreRefused) {
  Registry registry;
  // HKLMX shows that a root must match as a whole name, not as a prefix.
  for (std::u16string_view path : {u"", u"\\", u"Drivers\\BuiltIn", u"HKEY_NOWHERE\\x", u"HKLMX\\x"}) {
    EXPECT_EQ(registry.createKey(path).status, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(registry.setValue(path, u"a", dwordValue(1)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(registry.deleteKey(path), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(registry.createKey(u"HKLM\\a\nb").status, ERROR_INVALID_PARAMETER);
  // None of the refused calls may leave a key behind, so the export still equals that of a new
  // registry.
  EXPECT_EQ(registry.exportText(), Registry().exportText());
}

TEST(RegistryPaths, NamesKeepTheCaseTheyWereCreatedWith) {
  Registry registry;
  EXPECT_TRUE(registry.createKey(kTalven).isNew);
  EXPECT_FALSE(registry.createKey(u"HKLM\\DRIVERS\\BUILTIN\\TALVEN").isNew);
  EXPECT_EQ(registry.subkeyName(u"HKLM\\drivers", 0), u"BuiltIn");

  ASSERT_EQ(registry.setValue(kTalven, u"Dll", stringValue(u"old.dll")), ERROR_SUCCESS);
  // Finds the value set as Dll: the new data goes into it while its name and place stay, which is
  // why there is no value at index 1.
  ASSERT_EQ(registry.setValue(kTalven, u"DLL", stringValue(u"talven.dll")), ERROR_SUCCESS);
  EXPECT_EQ(registry.valueAt(kTalven, 0), (NamedValue{u"Dll", stringValue(u"talven.dll")}));
  EXPECT_EQ(registry.getValue(kTalven, u"dll"), stringValue(u"talven.dll"));
  EXPECT_FALSE(registry.valueAt(kTalven, 1));
}

struct ValueBytesCase {
  const char* what;
  Value value;
  std::uint32_t type;
  std::string data;
};

TEST(RegistryValues, EachTypeKeepsItsExactBytes) {
  // Numbers and UTF-16 units are stored low byte first: 42 is 2a 00 00 00, and TLV is three units
  // plus a NUL, eight bytes. A list ends each string with a NUL and adds one more at the end, so
  // ab and c take 6 + 4 + 2 = 12 bytes and an empty list 2. The emoji lies beyond U+FFFF and takes
  // two units, d83d and de00.
  const ValueBytesCase cases[] = {
      {"dword", dwordValue(0x0A0B0C0D), 4, bytes("0d 0c 0b 0a")},
      {"dword 42", dwordValue(42), 4, bytes("2a 00 00 00")},
      {"string", stringValue(u"TLV"), 1, bytes("54 00 4c 00 56 00 00 00")},
      {"empty string", stringValue(u""), 1, bytes("00 00")},
      {"non-ASCII string", stringValue(u"€😀"), 1, bytes("ac 20 3d d8 00 de 00 00")},
      {"multi string", multiStringValue({u"ab", u"c"}), 7, bytes("61 00 62 00 00 00 63 00 00 00 00 00")},
      {"empty multi string", multiStringValue({}), 7, bytes("00 00")},
      {"binary", binaryValue(bytes("00 ff 10")), 3, bytes("00 ff 10")},
      {"other type", Value{11, bytes("01 02 03 04 05 06 07 08")}, 11, bytes("01 02 03 04 05 06 07 08")},
      {"string without terminator", Value{1, "a"s}, 1, "a"},
  };
  Registry registry;
  ASSERT_EQ(registry.createKey(kTalven).status, ERROR_SUCCESS);
  for (const ValueBytesCase& c : cases) {
    EXPECT_EQ(c.value.type, c.type) << c.what;
    EXPECT_EQ(c.value.data, c.data) << c.what;
    // The same name is used for each case, so a set must replace the type together with the bytes;
    // a string without its terminator is stored as given.
    ASSERT_EQ(registry.setValue(kTalven, u"v", c.value), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(registry.getValue(kTalven, u"v"), (Value{c.type, c.data})) << c.what;
  }
}

TEST(RegistryValues, ReadingTakesTheTypeAndStopsAtTheFirstNul) {
  // The last byte is the high one, so 2a 00 00 80 gives 0x8000002A; three bytes, or four of
  // another type, give no number.
  EXPECT_EQ(asDword(Value{REG_DWORD, bytes("2a 00 00 80")}), 0x8000002Au);
  EXPECT_FALSE(asDword(Value{REG_DWORD, bytes("2a 00 00")}));
  EXPECT_FALSE(asDword(Value{REG_BINARY, bytes("2a 00 00 00")}));

  EXPECT_EQ(asString(stringValue(u"talven.dll")), u"talven.dll");
  // A missing terminator is tolerated and the whole data is the string; with NULs inside, the text
  // stops at the first.
  EXPECT_EQ(asString(Value{REG_SZ, bytes("61 00 62 00")}), u"ab");
  EXPECT_EQ(asString(Value{REG_SZ, bytes("61 00 00 00 62 00 00 00")}), u"a");
  EXPECT_FALSE(asString(multiStringValue({u"a"})));

  using Strings = std::vector<std::u16string>;
  EXPECT_EQ(asMultiString(multiStringValue({u"ab", u"c"})), (Strings{u"ab", u"c"}));
  EXPECT_EQ(asMultiString(multiStringValue({})), Strings{});
  // The last string counts even when no NUL ends it. In the next case the empty string after a
  // ends the list, so b is not reached.
  EXPECT_EQ(asMultiString(Value{REG_MULTI_SZ, bytes("61 00 00 00 62 00")}), (Strings{u"a", u"b"}));
  EXPECT_EQ(asMultiString(Value{REG_MULTI_SZ, bytes("61 00 00 00 00 00 62 00 00 00")}), Strings{u"a"});
  EXPECT_FALSE(asMultiString(stringValue(u"a")));
}

TEST(RegistryValues, MissingKeysAndValues) {
  Registry registry;
  ASSERT_EQ(registry.createKey(kTalven).status, ERROR_SUCCESS);
  ASSERT_EQ(registry.setValue(kTalven, u"Index", dwordValue(1)), ERROR_SUCCESS);
  ASSERT_EQ(registry.setValue(kTalven, u"", stringValue(u"default")), ERROR_SUCCESS);

  // setValue does not create the key it names, unlike an import, whose sections do.
  EXPECT_EQ(registry.setValue(u"HKLM\\Missing", u"Index", dwordValue(1)), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(registry.keyExists(u"HKLM\\Missing"));
  EXPECT_FALSE(registry.getValue(u"HKLM\\Missing", u"Index"));
  EXPECT_FALSE(registry.getValue(kTalven, u"Order"));
  EXPECT_EQ(registry.deleteValue(kTalven, u"Order"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.deleteValue(u"HKLM\\Missing", u"Index"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.setValue(kTalven, u"a\rb", dwordValue(1)), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(registry.getValue(kTalven, u""), stringValue(u"default"));
  EXPECT_EQ(registry.deleteValue(kTalven, u"INDEX"), ERROR_SUCCESS);
  EXPECT_FALSE(registry.getValue(kTalven, u"Index"));
  EXPECT_EQ(registry.getValue(kTalven, u""), stringValue(u"default"));
}

TEST(RegistryKeys, CreateMakesParentsAndDeleteTakesSubkeys) {
  Registry registry;
  const Registry::Created created = registry.createKey(kTalven);
  EXPECT_EQ(created.status, ERROR_SUCCESS);
  EXPECT_TRUE(created.isNew);
  EXPECT_TRUE(registry.keyExists(u"HKLM\\Drivers\\BuiltIn"));
  // Parents made along the way are ordinary keys, so asking for one again creates nothing; nor
  // does asking for a root.
  EXPECT_FALSE(registry.createKey(u"HKLM\\Drivers").isNew);
  EXPECT_FALSE(registry.createKey(u"HKLM").isNew);
  ASSERT_TRUE(registry.createKey(u"HKLM\\Drivers\\BuiltIn\\bkl\\Config").isNew);
  ASSERT_EQ(registry.setValue(kTalven, u"Index", dwordValue(1)), ERROR_SUCCESS);

  EXPECT_EQ(registry.deleteKey(u"hklm\\drivers\\builtin\\BKL"), ERROR_SUCCESS);
  EXPECT_FALSE(registry.keyExists(u"HKLM\\Drivers\\BuiltIn\\bkl\\Config"));
  EXPECT_FALSE(registry.keyExists(u"HKLM\\Drivers\\BuiltIn\\bkl"));
  EXPECT_EQ(registry.getValue(kTalven, u"Index"), dwordValue(1));

  EXPECT_EQ(registry.deleteKey(u"HKLM\\Drivers"), ERROR_SUCCESS);
  EXPECT_FALSE(registry.keyExists(kTalven));
  EXPECT_EQ(registry.deleteKey(u"HKLM\\Drivers"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.deleteKey(u"HKLM\\Nothing\\Below"), ERROR_FILE_NOT_FOUND);
  // A root exists from the start and stays: deleting it is an invalid request, not a missing key.
  EXPECT_EQ(registry.deleteKey(u"HKEY_LOCAL_MACHINE"), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(registry.keyExists(u"HKEY_LOCAL_MACHINE"));
}

TEST(RegistryKeys, EnumerationFollowsTheOrderOfCreation) {
  Registry registry;
  for (std::u16string_view name : {u"zeta", u"Alpha", u"mid"}) {
    ASSERT_TRUE(registry.createKey(u"HKCU\\Parent\\" + std::u16string(name)).isNew);
    ASSERT_EQ(registry.setValue(u"HKCU\\Parent", name, stringValue(name)), ERROR_SUCCESS);
  }
  // Deleting Alpha and making it again moves it behind mid, to the end, while setting ZETA writes
  // into the existing zeta and leaves it first with its old spelling.
  ASSERT_EQ(registry.deleteKey(u"HKCU\\Parent\\Alpha"), ERROR_SUCCESS);
  ASSERT_EQ(registry.deleteValue(u"HKCU\\Parent", u"Alpha"), ERROR_SUCCESS);
  ASSERT_TRUE(registry.createKey(u"HKCU\\Parent\\Alpha").isNew);
  ASSERT_EQ(registry.setValue(u"HKCU\\Parent", u"Alpha", dwordValue(2)), ERROR_SUCCESS);
  ASSERT_EQ(registry.setValue(u"HKCU\\Parent", u"ZETA", dwordValue(1)), ERROR_SUCCESS);

  EXPECT_EQ(registry.subkeyName(u"HKCU\\Parent", 0), u"zeta");
  EXPECT_EQ(registry.subkeyName(u"HKCU\\Parent", 1), u"mid");
  EXPECT_EQ(registry.subkeyName(u"HKCU\\Parent", 2), u"Alpha");
  EXPECT_FALSE(registry.subkeyName(u"HKCU\\Parent", 3));
  EXPECT_EQ(registry.valueAt(u"HKCU\\Parent", 0), (NamedValue{u"zeta", dwordValue(1)}));
  EXPECT_EQ(registry.valueAt(u"HKCU\\Parent", 1), (NamedValue{u"mid", stringValue(u"mid")}));
  EXPECT_EQ(registry.valueAt(u"HKCU\\Parent", 2), (NamedValue{u"Alpha", dwordValue(2)}));
  EXPECT_FALSE(registry.valueAt(u"HKCU\\Parent", 3));
  EXPECT_FALSE(registry.subkeyName(u"HKCU\\Missing", 0));
  EXPECT_FALSE(registry.valueAt(u"HKCU\\Missing", 0));
  EXPECT_EQ(registry.subkeyName(u"HKCU", 0), u"Parent");
}

// A small registry and its export, written out by hand.
class RegistryText : public ::testing::Test {
 protected:
  // The calls follow the order in which kDrivers expects the lines; the default value is set last
  // and therefore stands last.
  void SetUp() override {
    ASSERT_TRUE(registry.createKey(kTalven).isNew);
    ASSERT_EQ(registry.setValue(kTalven, u"Dll", stringValue(u"talven.dll")), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"Prefix", stringValue(u"TLV")), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"Index", dwordValue(1)), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"Order", dwordValue(0xAB)), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"IClass", multiStringValue({u"{1}", u"{2}"})), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"Path", stringValue(u"C:\\drv \"x\"")), ERROR_SUCCESS);
    ASSERT_EQ(registry.setValue(kTalven, u"", stringValue(u"CAN")), ERROR_SUCCESS);
    ASSERT_TRUE(registry.createKey(u"HKCU\\ControlPanel\\BackLight").isNew);
    ASSERT_EQ(registry.setValue(u"HKCU\\ControlPanel\\BackLight", u"Key", binaryValue(bytes("de ad 00"))),
              ERROR_SUCCESS);
  }

  Registry registry;
  // Starts below the root and without the REGEDIT4 line, so the same text serves the export of
  // everything and that of Drivers alone. In Path each backslash and quote has a backslash before
  // it.
  static constexpr std::string_view kDrivers =
      "[HKEY_LOCAL_MACHINE\\Drivers]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n"
      "\"Dll\"=\"talven.dll\"\n"
      "\"Prefix\"=\"TLV\"\n"
      "\"Index\"=dword:00000001\n"
      "\"Order\"=dword:000000ab\n"
      "\"IClass\"=multi_sz:\"{1}\",\"{2}\"\n"
      "\"Path\"=\"C:\\\\drv \\\"x\\\"\"\n"
      "@=\"CAN\"\n"
      "\n";
  // Keys without values are written as well, and so is HKEY_CLASSES_ROOT, in which the fixture
  // puts nothing.
  static constexpr std::string_view kUser =
      "[HKEY_CURRENT_USER]\n"
      "\n"
      "[HKEY_CURRENT_USER\\ControlPanel]\n"
      "\n"
      "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
      "\"Key\"=hex:de,ad,00\n"
      "\n"
      "[HKEY_CLASSES_ROOT]\n"
      "\n";
};

TEST_F(RegistryText, ExportWritesEveryKeyInOrder) {
  EXPECT_EQ(registry.exportText(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\n" + std::string(kDrivers) + std::string(kUser));
  // The export uses the stored spelling and the full root name, whatever the caller wrote.
  EXPECT_EQ(registry.exportText(u"hklm\\DRIVERS"), "REGEDIT4\n\n" + std::string(kDrivers));
  EXPECT_FALSE(registry.exportText(u"HKLM\\Missing"));
}

TEST_F(RegistryText, ExportReadsBackAsTheSameRegistry) {
  // One byte is no UTF-16 text, so this value has to travel as hex(1):78.
  ASSERT_EQ(registry.setValue(kTalven, u"Raw", Value{REG_SZ, "x"s}), ERROR_SUCCESS);
  const std::string text = registry.exportText().value();
  Registry copy;
  const ImportResult imported = copy.importText(text);
  ASSERT_EQ(imported.status, ERROR_SUCCESS) << imported.line << ": " << imported.message;
  EXPECT_EQ(copy.exportText(), text);
  EXPECT_EQ(copy.getValue(kTalven, u"Raw"), (Value{REG_SZ, "x"s}));
  EXPECT_EQ(copy.getValue(kTalven, u"IClass"), multiStringValue({u"{1}", u"{2}"}));
}

TEST_F(RegistryText, ImportSetsCreatesAndDeletes) {
  // Sections apply from top to bottom: ControlPanel is deleted and then made again, so its old Key
  // value is gone. Deleting a value or key that is not there is no error in an import, while
  // deleteValue and deleteKey answer ERROR_FILE_NOT_FOUND. The digits of dword:32 are hexadecimal,
  // so the level is 50 and is exported as 00000032.
  const ImportResult imported = registry.importText(
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n"
      "\"Order\"=-\n"
      "\"Missing\"=-\n"
      "\"index\"=dword:00000002\n"
      "[-HKEY_CURRENT_USER\\ControlPanel]\n"
      "[-HKEY_CURRENT_USER\\Never\\Was]\n"
      "[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
      "\"ACBacklightLevel\"=dword:32\n");
  ASSERT_EQ(imported.status, ERROR_SUCCESS) << imported.line << ": " << imported.message;
  EXPECT_FALSE(registry.getValue(kTalven, u"Order"));
  // The import's "index" finds the existing Index, third in the key, which keeps its place and
  // spelling.
  EXPECT_EQ(registry.valueAt(kTalven, 2), (NamedValue{u"Index", dwordValue(2)}));
  EXPECT_FALSE(registry.getValue(u"HKCU\\ControlPanel\\BackLight", u"Key"));
  EXPECT_EQ(registry.exportText(u"HKCU\\ControlPanel"),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\ControlPanel]\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n"
            "\"ACBacklightLevel\"=dword:00000032\n\n");
}

TEST_F(RegistryText, AFailedImportChangesNothing) {
  const std::string before = registry.exportText().value();
  // The fault comes on the last line, after a deletion and a new key that are valid by themselves;
  // neither may show in the registry.
  const ImportResult imported = registry.importText(
      "REGEDIT4\n"
      "[-HKEY_LOCAL_MACHINE\\Drivers]\n"
      "[HKEY_CURRENT_USER\\New]\n"
      "\"a\"=dword:1\n"
      "\"b\"=dword:nope\n");
  EXPECT_EQ(imported.status, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(imported.line, 5u);
  EXPECT_NE(imported.message.find("dword"), std::string::npos) << imported.message;
  EXPECT_EQ(registry.exportText(), before);
}

// Every name and value the registry holds travels whole in one answer of the board's socket, so what it
// takes a client can read back: past the limits it takes nothing, by any way in.
TEST(RegistryLimits, NamesAndValuesPastTheirLimitsAreRefusedWhole) {
  Registry registry;
  const std::u16string longest(kMaxNameLength, u'n'), tooLong(kMaxNameLength + 1, u'n');
  // The most bytes a value holds, as text, whose export fits the registry's bound (binary's would not).
  const Value largest = stringValue(std::u16string(kMaxValueSize / 2 - 1, u'v'));
  // The terminator adds one unit to kMaxValueSize / 2 - 1, which brings the bytes to
  // kMaxValueSize. As text each two-byte unit here takes one character; as hex each byte would
  // take about three, six times as much in all.
  ASSERT_EQ(largest.data.size(), kMaxValueSize);
  ASSERT_EQ(registry.createKey(u"HKCU\\" + longest).status, ERROR_SUCCESS);
  EXPECT_EQ(registry.createKey(u"HKCU\\" + tooLong).status, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(registry.createKey(u"HKCU\\ok\\" + tooLong).status, ERROR_INVALID_PARAMETER);
  // The path has to be checked whole before anything is made, or the good parent ok would be left
  // behind.
  EXPECT_FALSE(registry.keyExists(u"HKCU\\ok"));
  const std::u16string key = u"HKCU\\" + longest;
  EXPECT_EQ(registry.setValue(key, longest, largest), ERROR_SUCCESS);
  EXPECT_EQ(registry.setValue(key, tooLong, dwordValue(1)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(registry.setValue(key, u"big", binaryValue(std::string(kMaxValueSize + 1, 'v'))), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(registry.getValue(key, longest), largest);
  EXPECT_FALSE(registry.getValue(key, u"big"));

  const std::string before = registry.exportText().value();
  const std::string tooLongName(kMaxNameLength + 1, 'n');
  // Each text has a valid value before the part that is past the limit, so a refusal that kept the
  // lines before the fault would change the export.
  const std::string imports[] = {
      "REGEDIT4\n[HKEY_CURRENT_USER\\T]\n\"a\"=dword:1\n\"" + tooLongName + "\"=dword:2\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\T]\n\"a\"=dword:1\n[HKEY_CURRENT_USER\\T\\" + tooLongName + "]\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\T]\n\"a\"=dword:1\n\"b\"=hex:" +
          [] {
            std::string hex = "00";
            // One byte is already written and kMaxValueSize more are added, one past the limit.
            for (std::size_t i = 1; i <= kMaxValueSize; ++i) hex += ",00";
            return hex;
          }() +
          "\n",
  };
  for (const std::string& text : imports) {
    const ImportResult imported = registry.importText(text);
    EXPECT_EQ(imported.status, ERROR_INVALID_PARAMETER);
    // The message has to state the limit that was passed; whether it speaks of bytes tells which
    // of the two numbers to look for.
    EXPECT_NE(imported.message.find(
                  std::to_string(imported.message.find("bytes") != std::string::npos ? kMaxValueSize : kMaxNameLength)),
              std::string::npos)
        << imported.message;
    EXPECT_EQ(registry.exportText(), before);
  }
}

// The registry's whole text has a bound: a change past it fails and changes nothing, and one that shrinks
// it goes through.
TEST(RegistryLimits, AChangeThatTakesTheWholeTextPastItsBoundChangesNothing) {
  Registry registry;
  ASSERT_EQ(registry.createKey(u"HKCU\\T").status, ERROR_SUCCESS);
  const Value chunk = stringValue(std::u16string(100 * 1024, u'v'));
  int taken = 0;
  Win32Error status = ERROR_SUCCESS;
  // Fills va, vb and so on until a set is refused, so taken ends both as the count that fitted and
  // as the index of the refused name. Ten texts of 102400 characters are 1024000, eleven are
  // 1126400 and pass 1044480. The 20 ends the loop if no bound holds.
  for (; taken < 20 &&
         (status = registry.setValue(u"HKCU\\T", u"v" + std::u16string(1, u'a' + taken), chunk)) == ERROR_SUCCESS;
       ++taken) {
  }
  EXPECT_EQ(status, ERROR_DISK_FULL);
  EXPECT_EQ(taken, 10);  // ten of about 100 KiB of text each fit in 1044480 bytes
  const std::string full = registry.exportText().value();
  EXPECT_LE(full.size(), kMaxRegistryText);
  EXPECT_FALSE(registry.getValue(u"HKCU\\T", u"v" + std::u16string(1, u'a' + taken)));
  // An import meets the same bound, and its new key U is not left behind either.
  const ImportResult imported =
      registry.importText("REGEDIT4\n[HKEY_CURRENT_USER\\U]\n\"a\"=\"" + std::string(100 * 1024, 'u') + "\"\n");
  EXPECT_EQ(imported.status, ERROR_DISK_FULL);
  EXPECT_EQ(registry.exportText(), full);
  // A deletion has to work while the registry is nearly full; the room it frees then takes the
  // same chunk again.
  EXPECT_EQ(registry.deleteValue(u"HKCU\\T", u"va"), ERROR_SUCCESS);
  EXPECT_EQ(registry.setValue(u"HKCU\\T", u"va", chunk), ERROR_SUCCESS);
}

// Widens the ASCII digits one by one: numbered(u"v", 7) is u"v7".
std::u16string numbered(std::u16string_view prefix, int number) {
  const std::string digits = std::to_string(number);
  return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

TEST(RegistryThreads, ConcurrentChangesAllLand) {
  constexpr int kThreads = 4;
  constexpr int kValues = 100;
  Registry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; the registry is shared by
    // reference and outlives them, as they are joined below.
    threads.emplace_back([&registry, t] {
      const std::u16string key = numbered(u"HKLM\\Thread", t);
      registry.createKey(key);
      for (int i = 0; i < kValues; ++i) {
        registry.setValue(key, numbered(u"v", i), dwordValue(i));
        // Exporting after each set lets a read of the whole registry overlap with the changes of
        // other threads.
        registry.exportText();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      // Each key has one writer, so value i must stand at place i. The order of the keys depends
      // on the threads, so they are looked up by name.
      EXPECT_EQ(registry.valueAt(numbered(u"HKLM\\Thread", t), i), (NamedValue{numbered(u"v", i), dwordValue(i)}));
    }
  }
}

}  // namespace
}  // namespace board
