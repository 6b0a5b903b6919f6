// The sizes, spacing and texts of the selection and progress windows, shared
// by every toolkit's implementation so that they cannot drift apart. Texts are
// UTF-8.
#pragma once

#include <array>

namespace marrowfen::layout {

// The selection window "更新選択".
inline constexpr const char* kSelectionTitle = "更新選択";
inline constexpr int kSelectionWidth = 300;
inline constexpr int kSelectionHeight = 290;
inline constexpr const char* kPrompt = "更新するシートを選んでください";
inline constexpr int kPromptFreeSpace = 10;  // above and below the prompt
// In the order shown; option i + 1 is choice i + 1.
inline constexpr std::array<const char*, 5> kOptions = {"全シート更新", "保有株管理", "損益管理",
                                                        "買いウォッチ", "売りウォッチ"};
inline constexpr int kOptionIndent = 80;        // each side of the options
inline constexpr int kButtonRowFreeSpace = 20;  // above and below the buttons
inline constexpr int kButtonPadding = 20;       // each side of each button
inline constexpr int kButtonChars = 8;          // button width in characters
inline constexpr const char* kRunText = "実行";
inline constexpr const char* kCancelText = "キャンセル";

// The progress window "更新中".
inline constexpr const char* kProgressTitle = "更新中";
inline constexpr int kProgressWidth = 260;
inline constexpr int kProgressHeight = 80;
inline constexpr const char* kProgressText = "株価を更新中です...\nしばらくお待ちください";
inline constexpr int kProgressFreeSpace = 20;  // at least, above and below the text

}  // namespace marrowfen::layout
