// The .reg text format on its own: what each line means, what is refused and where, and what is written.
#include "reg_text.h"

#include <gtest/gtest.h>

namespace board {
namespace {

using namespace std::string_literals;

constexpr std::string_view kHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n";

struct ValueLineCase {
  const char* line;
  RegValueLine expected;
};

TEST(RegTextParse, ValueLinesGiveTheirNamesAndBytes) {
  // Dword digits are hexadecimal, so 0000002a is 42, and fewer than eight are allowed. A backslash
  // at the end of a hex line joins the next line to it. The Wide bytes are UTF-16 units, low byte
  // first: a, NUL, b, NUL and a last NUL, the same data as the list "a","b". In the Grüße case the
  // e is written \x65 because a plain e after \x9F would count as another hex digit.
  const ValueLineCase cases[] = {
      {R"("Name"="text")", {u"Name", stringValue(u"text")}},
      {R"("a\\b\"c"="x\\y\"z")", {u"a\\b\"c", stringValue(u"x\\y\"z")}},
      {R"("Empty"="")", {u"Empty", stringValue(u"")}},
      {"\"Gr\xC3\xBC\xC3\x9F\x65\"=\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", {u"Grüße", stringValue(u"€ 😀")}},
      {R"(@="default")", {u"", stringValue(u"default")}},
      {R"("Index"=dword:0000002a)", {u"Index", dwordValue(42)}},
      {R"("Max"=dword:FFFFFFFF)", {u"Max", dwordValue(0xFFFFFFFF)}},
      {R"("Short"=dword:1f)", {u"Short", dwordValue(0x1F)}},
      {R"("Bin"=hex:01,02,ff)", {u"Bin", binaryValue("\x01\x02\xff"s)}},
      {R"("Spaced"=hex: 0a , b )", {u"Spaced", binaryValue("\x0a\x0b"s)}},
      {R"("NoBytes"=hex:)", {u"NoBytes", binaryValue("")}},
      {"\"Long\"=hex:01,02,\\\n  03,04,\\\n  05", {u"Long", binaryValue("\x01\x02\x03\x04\x05"s)}},
      {R"("Multi"=multi_sz:"first","second")", {u"Multi", multiStringValue({u"first", u"second"})}},
      {R"("Spaced"=multi_sz: "a" , "b\"" )", {u"Spaced", multiStringValue({u"a", u"b\""})}},
      {R"("None"=multi_sz:)", {u"None", multiStringValue({})}},
      {R"("Wide"=hex(7):61,00,00,00,62,00,00,00,00,00)", {u"Wide", multiStringValue({u"a", u"b"})}},
      {R"("Raw"=hex(0):ff)", {u"Raw", Value{REG_NONE, "\xff"s}}},
      {R"("Qword"=hex(b):01,00,00,00,00,00,00,00)", {u"Qword", Value{11, "\x01\0\0\0\0\0\0\0"s}}},
      {R"("Gone"=-)", {u"Gone", std::nullopt}},
      {R"(  "Blanks"  =  dword:2  )", {u"Blanks", dwordValue(2)}},
  };
  for (const ValueLineCase& c : cases) {
    const RegTextParse parsed = parseRegText(std::string(kHead) + c.line + "\n");
    ASSERT_FALSE(parsed.error) << c.line << ": " << parsed.error->message;
    ASSERT_EQ(parsed.document.size(), 1u) << c.line;
    // Comparing the whole vector also catches a continued hex list that was split into several
    // values.
    EXPECT_EQ(parsed.document[0].values, std::vector{c.expected}) << c.line;
  }
}

TEST(RegTextParse, SectionsKeysAndDeletionsInFileOrder) {
  const RegTextParse parsed = parseRegText(
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n"
      "\"Prefix\"=\"TLV\"\n"
      "\n"
      "[-HKEY_CURRENT_USER\\Old]\n"
      "[hklm\\Empty]\n"
      "\"Stale\"=-\n");
  ASSERT_FALSE(parsed.error) << parsed.error->message;
  // Names come out as the file spells them, hklm included, and deletions keep their place, since a
  // later section may create again what an earlier one deletes.
  const RegDocument expected = {
      {u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven", false, {{u"Prefix", stringValue(u"TLV")}}},
      {u"HKEY_CURRENT_USER\\Old", true, {}},
      {u"hklm\\Empty", false, {{u"Stale", std::nullopt}}},
  };
  EXPECT_EQ(parsed.document, expected);
}

TEST(RegTextParse, AcceptsBomCrlfCommentsAndBlankLines) {
  const RegDocument expected = {
      {u"HKEY_CURRENT_USER\\ControlPanel\\BackLight", false, {{u"ACBacklightLevel", dwordValue(50)}}}};
  // All four mean 50, which is 0x32. The second has a byte order mark and no newline at its end,
  // the third CRLF line ends; the fourth has a commented-out value of 1 that must not count.
  const std::string variants[] = {
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\"ACBacklightLevel\"=dword:00000032\n",
      "\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\n\"ACBacklightLevel\"=dword:00000032",
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\ControlPanel\\BackLight]\r\n\"ACBacklightLevel\"=dword:00000032\r\n",
      "REGEDIT4\n; settings\n\n\n  [HKEY_CURRENT_USER\\ControlPanel\\BackLight]  \n;\"ACBacklightLevel\"=dword:1\n"
      "\t\"ACBacklightLevel\"=dword:00000032\n\n",
  };
  for (const std::string& text : variants) {
    const RegTextParse parsed = parseRegText(text);
    ASSERT_FALSE(parsed.error) << text << parsed.error->message;
    EXPECT_EQ(parsed.document, expected) << text;
  }
}

struct ErrorCase {
  std::string text;
  std::size_t line;
  const char* message;  // a part of the message
};

TEST(RegTextParse, ErrorsNameTheLineAndTheFault) {
  const std::string head(kHead);  // the value line is line 4
  const ErrorCase cases[] = {
      {"", 1, "REGEDIT4"},
      {"REGEDIT5\n", 1, "REGEDIT4"},
      {"\n\nREGEDIT4\n", 1, "REGEDIT4"},
      {"REGEDIT4\n\n\"a\"=dword:1\n", 3, "before the first key"},
      {"REGEDIT4\n[HKEY_NOWHERE\\x]\n", 2, "unknown root"},
      {"REGEDIT4\n[Drivers\\BuiltIn]\n", 2, "unknown root"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\x\n", 2, "]"},
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n", 2, "root key cannot be deleted"},
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\x]\n\"a\"=dword:1\n", 3, "being deleted"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\\xC3]\n", 2, "UTF-8"},
      {head + "garbage\n", 4, "expected a key in brackets"},
      {head + "\"a\"=dword:123456789\n", 4, "dword"},
      {head + "\"a\"=dword:\n", 4, "dword"},
      {head + "\"a\"=dword:xyz\n", 4, "dword"},
      {head + "\"a\"=dword:-1\n", 4, "dword"},
      {head + "\"a\"=dword:1 2\n", 4, "after the value"},
      {head + "\"a\"=hex:01,,02\n", 4, "hex byte"},
      {head + "\"a\"=hex:1ff\n", 4, "hex byte"},
      {head + "\"a\"=hex:01,\n", 4, "hex byte"},
      {head + "\"a\"=hex(7:00\n", 4, "):"},
      {head + "\"a\"=hex(123456789):00\n", 4, "value type"},
      {head + "\"a\"=\"open\n", 4, "unterminated"},
      {head + "\"a\"=\"bad\\q\"\n", 4, "escape"},
      {head + "\"a\"=\"x\" y\n", 4, "after the value"},
      {head + "\"a\"=foo:1\n", 4, "unknown value type"},
      {head + "\"a\" dword:1\n", 4, "expected ="},
      {head + "\"a\"=multi_sz:\"x\",\"\"\n", 4, "empty string"},
      {head + "\"a\"=multi_sz:\"x\" \"y\"\n", 4, "after the value"},
      {head + "\"a\"=\"\xFF\"\n", 4, "UTF-8"},
      {head + "\"\xED\xA0\x80\"=\"lone surrogate\"\n", 4, "UTF-8"},
      {head + "\"a\rb\"=\"x\"\n", 4, "name"},
      {head + "\"a\"=hex:01,\\\n  02,\\\n  03\n\"b\"=bad\n", 7, "unknown value type"},
      {head + "\"a\"=hex:01,\\\n  zz\n", 4, "hex byte"},
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=dword:1\r\n\"b\"=dword:\r\n", 5, "dword"},
  };
  for (const ErrorCase& c : cases) {
    const RegTextParse parsed = parseRegText(c.text);
    ASSERT_TRUE(parsed.error) << c.text;
    EXPECT_EQ(parsed.error->line, c.line) << c.text << parsed.error->message;
    EXPECT_NE(parsed.error->message.find(c.message), std::string::npos) << c.text << parsed.error->message;
    // A failed parse gives no part of the document, even when the lines before the fault were
    // good, so a caller cannot apply half of it.
    EXPECT_TRUE(parsed.document.empty()) << c.text;
  }
}

// The mirror of ValueLineCase: the value goes in, and the text is the line expected after kHead.
struct FormatCase {
  RegValueLine line;
  const char* text;
};

TEST(RegTextFormat, EachValueHasItsForm) {
  // A value gets its readable form when reading that back gives the same type and bytes, otherwise
  // hex with the type number. NoEnd holds the letter a without a terminator: written as "a" it
  // would come back two bytes longer, so it becomes hex(1):61,00. Three bytes are no dword, and a
  // line break inside a string would cut the line in two.
  const FormatCase cases[] = {
      {{u"Index", dwordValue(42)}, R"("Index"=dword:0000002a)"},
      {{u"Mask", dwordValue(0xDEADBEEF)}, R"("Mask"=dword:deadbeef)"},
      {{u"Dll", stringValue(u"talven.dll")}, R"("Dll"="talven.dll")"},
      {{u"a\\\"b", stringValue(u"C:\\\"x\"")}, R"("a\\\"b"="C:\\\"x\"")"},
      {{u"Euro", stringValue(u"€")}, "\"Euro\"=\"\xE2\x82\xAC\""},
      {{u"", stringValue(u"default")}, R"(@="default")"},
      {{u"IClass", multiStringValue({u"{A32942B7-920C-486b-B0E6-92A702A99B35}", u"x"})},
       R"("IClass"=multi_sz:"{A32942B7-920C-486b-B0E6-92A702A99B35}","x")"},
      {{u"None", multiStringValue({})}, R"("None"=multi_sz:)"},
      {{u"Bin", binaryValue("\x01\x02\xff"s)}, R"("Bin"=hex:01,02,ff)"},
      {{u"Empty", binaryValue("")}, R"("Empty"=hex:)"},
      {{u"Gone", std::nullopt}, R"("Gone"=-)"},
      // Data that the readable forms would not give back byte for byte.
      {{u"NoEnd", Value{REG_SZ, "a\0"s}}, R"("NoEnd"=hex(1):61,00)"},
      {{u"Inner", Value{REG_SZ, "a\0\0\0b\0\0\0"s}}, R"("Inner"=hex(1):61,00,00,00,62,00,00,00)"},
      {{u"Line", stringValue(u"a\nb")}, R"("Line"=hex(1):61,00,0a,00,62,00,00,00)"},
      {{u"Lone", stringValue(u"\xD800")}, R"("Lone"=hex(1):00,d8,00,00)"},
      {{u"Odd", Value{REG_SZ, "a\0\0\0x"s}}, R"("Odd"=hex(1):61,00,00,00,78)"},
      {{u"Short", Value{REG_DWORD, "\x01\x02\x03"s}}, R"("Short"=hex(4):01,02,03)"},
      {{u"Unended", Value{REG_MULTI_SZ, "a\0\0\0"s}}, R"("Unended"=hex(7):61,00,00,00)"},
      {{u"CrInList", multiStringValue({u"a\r"})}, R"("CrInList"=hex(7):61,00,0d,00,00,00,00,00)"},
      {{u"Expand", Value{2, "%\0\0\0"s}}, R"("Expand"=hex(2):25,00,00,00)"},
      {{u"Nothing", Value{REG_NONE, ""}}, R"("Nothing"=hex(0):)"},
      {{u"Big", Value{0xFFFFFFFF, "\x7f"s}}, R"("Big"=hex(ffffffff):7f)"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(formatRegText({{u"HKEY_LOCAL_MACHINE\\K", false, {c.line}}}), std::string(kHead) + c.text + "\n\n")
        << c.text;
  }
}

TEST(RegTextFormat, LongHexListsContinueOnNextLines) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += char(i);
  const std::string text = formatRegText({{u"HKEY_LOCAL_MACHINE\\K", false, {{u"Blob", binaryValue(bytes)}}}});
  // The first line takes 22 bytes: 11 characters of name and type, 66 of digits and commas and the
  // backslash make 78. The other 18 bytes follow after two spaces.
  EXPECT_EQ(text, std::string(kHead) +
                      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
                      "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n\n");
}

TEST(RegTextFormat, ReadsBackAsTheSameDocument) {
  std::string blob;
  // 7 shares no factor with 256, so the first 256 of the 300 bytes take each possible value once.
  for (int i = 0; i < 300; ++i) blob += char(i * 7);
  // Names and data that strain the syntax: quotes and commas inside list entries, values that need
  // the hex form, and a key name with a bracket in the middle and a space at its end. A parser
  // that ended the key at its first closing bracket or trimmed the name would fail here.
  const RegDocument document = {
      {u"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven",
       false,
       {{u"", stringValue(u"")},
        {u"Dll", stringValue(u"talven.dll")},
        {u"Quote\"Back\\slash", stringValue(u"\"\\\\\"")},
        {u"Unicode ü€😀", stringValue(u"ü€😀")},
        {u"Index", dwordValue(1)},
        {u"Zero", dwordValue(0)},
        {u"IClass", multiStringValue({u"first", u"sec,ond", u"\"third\""})},
        {u"NoList", multiStringValue({})},
        {u"Blob", binaryValue(blob)},
        {u"Inner", Value{REG_SZ, "a\0\0\0b\0\0\0"s}},
        {u"Lone", stringValue(u"\xDC00x")},
        {u"Odd", Value{REG_MULTI_SZ, "a\0\0"s}},
        {u"Raw", Value{0x12345, "\0"s}},
        {u"Gone", std::nullopt}}},
      {u"HKEY_CURRENT_USER\\With ] bracket\\ spaced ", false, {}},
      {u"HKEY_CLASSES_ROOT\\x", true, {}},
  };
  const RegTextParse parsed = parseRegText(formatRegText(document));
  ASSERT_FALSE(parsed.error) << parsed.error->message;
  EXPECT_EQ(parsed.document, document);
}

TEST(RegTextNames, WritableNamesExcludeWhatALineCannotCarry) {
  EXPECT_TRUE(isWritableName(u""));
  EXPECT_TRUE(isWritableName(u"Any \"text\" \\ ü😀 ]["));
  // The name with a NUL is given its length, as the constructor would otherwise stop there. The
  // last two hold half of a surrogate pair, which has no UTF-8 form to write.
  const std::u16string unwritable[] = {u"a\nb", u"a\rb", std::u16string(u"a\0b", 3), u"\xD800", u"x\xDFFF"};
  for (const std::u16string& name : unwritable) EXPECT_FALSE(isWritableName(name));
}

}  // namespace
}  // namespace board
