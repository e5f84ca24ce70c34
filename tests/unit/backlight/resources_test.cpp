// The applet's resources as the resource compiler wrote them and the library carries them: the page's
// DLGTEMPLATE with its nine controls, the string table, the lookups' errors, and a reader that refuses
// every file or template cut short.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "resources.h"

namespace {

class Resources : public ::testing::Test {
 protected:
  Resources() : module_(LoadLibraryW(u"" CE_LIB_DIR "/Lumivex.dll")) {}
  ~Resources() override {
    if (module_) FreeLibrary(module_);
  }
  std::span<const BYTE> dialogBytes() {
    const HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(2000), RT_DIALOG);
    EXPECT_NE(found, nullptr) << GetLastError();
    if (!found) return {};
    return {static_cast<const BYTE*>(LockResource(LoadResource(module_, found))), SizeofResource(module_, found)};
  }

  HMODULE module_;
};

struct Control {
  ce::ResourceId className;
  WORD id;
  std::u16string text;
  SHORT x, y, cx, cy;
  DWORD style;
};

std::u16string textOf(const ce::ResourceId& id) {
  const auto* text = std::get_if<std::u16string>(&id);
  return text ? *text : u"#" + std::u16string(1, static_cast<char16_t>(u'0' + std::get<WORD>(id) % 10));
}

TEST_F(Resources, PageIsTheDialogTemplateWithItsNineControlsInOrder) {
  ASSERT_NE(module_, nullptr) << GetLastError();
  const auto dialog = ce::parseDialogTemplate(dialogBytes());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->style, DWORD(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_CONTROL));
  EXPECT_EQ(dialog->exStyle, 0u);
  EXPECT_EQ(std::vector<SHORT>({dialog->x, dialog->y, dialog->cx, dialog->cy}), std::vector<SHORT>({0, 0, 132, 140}));
  EXPECT_EQ(dialog->title, u"");
  EXPECT_FALSE(dialog->font);
  EXPECT_EQ(dialog->menu, ce::ResourceId(WORD{0}));
  EXPECT_EQ(dialog->className, ce::ResourceId(WORD{0}));

  const ce::ResourceId kStatic = WORD{0x0082};
  // Class names compare without case; the resource compiler writes this one in capitals.
  const ce::ResourceId kTrackbar = std::u16string(u"MSCTLS_TRACKBAR32");
  const DWORD text = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
  const DWORD trackbar = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_AUTOTICKS | TBS_TOP;
  const Control expected[] = {
      {kStatic, 0xFFFF, u"Adjust back light levels:", 5, 4, 245, 8, text},
      {kStatic, 0xFFFF, u"On Battery:", 5, 19, 88, 8, text},
      {kStatic, 0xFFFF, u"Low", 5, 28, 18, 8, text},
      {kTrackbar, 1003, u"", 23, 34, 84, 20, trackbar},
      {kStatic, 0xFFFF, u"High", 110, 28, 20, 8, text},
      {kStatic, 0xFFFF, u"On AC:", 5, 62, 80, 8, text},
      {kStatic, 0xFFFF, u"Low", 5, 72, 18, 8, text},
      {kTrackbar, 1004, u"", 23, 78, 84, 20, trackbar},
      {kStatic, 0xFFFF, u"High", 110, 72, 20, 8, text},
  };
  ASSERT_EQ(dialog->items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const ce::DialogItem& item = dialog->items[i];
    const Control& want = expected[i];
    EXPECT_EQ(item.className, want.className);
    EXPECT_EQ(item.id, want.id);
    EXPECT_EQ(textOf(item.text), want.text);
    EXPECT_EQ(std::vector<SHORT>({item.x, item.y, item.cx, item.cy}),
              std::vector<SHORT>({want.x, want.y, want.cx, want.cy}));
    EXPECT_EQ(item.style, want.style);
    EXPECT_EQ(item.exStyle, 0u);
    EXPECT_TRUE(item.creationData.empty());
  }
}

TEST_F(Resources, LookupsSayWhatIsMissing) {
  ASSERT_NE(module_, nullptr);
  EXPECT_NE(FindResourceExW(module_, RT_DIALOG, MAKEINTRESOURCEW(2000), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
            nullptr);
  // Each lookup's own error, in the order they ran.
  EXPECT_EQ(FindResourceExW(module_, RT_DIALOG, MAKEINTRESOURCEW(2000), 0x0407), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_RESOURCE_LANG_NOT_FOUND});
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(2001), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_RESOURCE_NAME_NOT_FOUND});
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(4)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_RESOURCE_TYPE_NOT_FOUND});
  // A module without resources (the platform itself).
  HMODULE platform = LoadLibraryW(u"" CE_LIB_DIR "/libceplatform.so");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(FindResourceW(platform, MAKEINTRESOURCEW(2000), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_RESOURCE_DATA_NOT_FOUND});
  FreeLibrary(platform);
}

TEST_F(Resources, StringsComeFromTheTableCutToTheBuffer) {
  ASSERT_NE(module_, nullptr);
  struct Case {
    UINT id;
    int bufferMax;
    int length;
    std::u16string text;
  };
  const Case cases[] = {
      {1, 64, 26, u"Advanced Backlight Options"},
      {2, 64, 8, u"Settings"},
      {2, 9, 8, u"Settings"},
      {2, 8, 7, u"Setting"},  // cut, and terminated
      {1, 1, 0, u""},
      {3, 64, 0, u""},   // the block holds no string 3
      {0, 64, 0, u""},   // nor 0
      {17, 64, 0, u""},  // there is no second block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " in " << c.bufferMax);
    WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(LoadStringW(module_, c.id, buffer, c.bufferMax), c.length);
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
  // With no room, the string where the module keeps it: not terminated, its length returned.
  const WCHAR* inPlace = nullptr;
  ASSERT_EQ(LoadStringW(module_, 2, reinterpret_cast<LPWSTR>(&inPlace), 0), 8);
  EXPECT_EQ(std::u16string(inPlace, 8), u"Settings");
  EXPECT_EQ(LoadStringW(module_, 1, nullptr, 10), 0);
}

TEST_F(Resources, ReaderRefusesEveryFileOrTemplateCutShort) {
  ASSERT_NE(module_, nullptr);
  const std::span<const BYTE> file = ce::moduleResources(module_);
  const auto whole = ce::parseResourceFile(file);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 2u);  // the dialog and the one block of strings
  // A file may end only where an entry does (the last one's padding may be missing).
  std::vector<std::size_t> ends{0, 32};
  for (const ce::ResourceEntry& entry : *whole) {
    const auto end = static_cast<std::size_t>(entry.data.data() + entry.data.size() - file.data());
    for (std::size_t padded = end; padded <= (end + 3) / 4 * 4; ++padded) ends.push_back(padded);
  }
  for (std::size_t size = 0; size < file.size(); ++size) {
    if (std::ranges::find(ends, size) != ends.end()) continue;
    EXPECT_FALSE(ce::parseResourceFile(file.first(size))) << size;
  }
  // A size that runs past the end.
  std::vector<BYTE> bent(file.begin(), file.end());
  bent[32] = 0xFF;
  bent[33] = 0xFF;
  EXPECT_FALSE(ce::parseResourceFile(bent));

  const std::span<const BYTE> dialog = dialogBytes();
  ASSERT_TRUE(ce::parseDialogTemplate(dialog));
  for (std::size_t size = 0; size < dialog.size(); ++size) {
    // The last item's padding is not part of it.
    if (ce::parseDialogTemplate(dialog.first(size))) {
      EXPECT_GE(size, dialog.size() - 3) << size;
    }
  }
  // The extended form is not read.
  std::vector<BYTE> extended(dialog.begin(), dialog.end());
  extended[0] = 1;
  extended[1] = 0;
  extended[2] = 0xFF;
  extended[3] = 0xFF;
  EXPECT_FALSE(ce::parseDialogTemplate(extended));
}

}  // namespace
