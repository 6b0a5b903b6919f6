#include "schedule/systemd_units.h"

#include <cstdio>
#include <vector>

#include "base/error.h"
#include "schedule/schedule_key.h"

namespace marrowfen {
namespace {

constexpr std::string_view kExecStart = "ExecStart=";
constexpr std::string_view kOnCalendar = "OnCalendar=*-*-* ";

// systemd decodes \xNN in a quoted word to the code point U+00NN, not to the
// byte, so letters beyond ASCII go into the file as they are and must be
// valid UTF-8 (systemd ignores a line that is not).
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80           ? 0
                      : (c >> 5) == 0x6  ? 1
                      : (c >> 4) == 0xe  ? 2
                      : (c >> 3) == 0x1e ? 3
                                         : -1;
    if (extra < 0 || c == 0xc0 || c == 0xc1 || c > 0xf4 || i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A word as systemd reads it: `dollars` false for the program's own path, in
// which systemd replaces no variable (a `$$` there would stay two characters).
std::string quoted_word(std::string_view text, bool dollars) {
  std::string word = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      word += '\\';
      word += ch;
    } else if (ch == '%') {
      word += "%%";
    } else if (ch == '$' && dollars) {
      word += "$$";
    } else if (is_control(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      word += escape;
    } else {
      word += ch;
    }
  }
  return word + "\"";
}

// Description= takes no quotes and decodes no C escapes, but expands
// specifiers and joins a line that ends in a lone `\` with the next.
std::string description_text(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '%') {
      out += "%%";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (is_control(static_cast<unsigned char>(ch))) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

void check_paths(const std::string& program, const std::string& workbook) {
  if (!valid_utf8(workbook)) {
    throw Error("ブックのパスに UTF-8 でない文字が含まれているため、定時更新に登録できません: " +
                workbook);
  }
  // systemd refuses to run an executable whose name holds any of these.
  bool refused = !valid_utf8(program) || program.empty() || program[0] != '/';
  for (const char ch : program) {
    if (ch == '\\' || ch == '"' || ch == '\'' || is_control(static_cast<unsigned char>(ch))) {
      refused = true;
    }
  }
  if (refused) {
    throw Error("プログラムの場所「" + program +
                "」は systemd から起動できない文字を含むため、定時更新に登録できません。"
                "別のフォルダーに置いたプログラムで登録してください");
  }
}

// The value of the line `key...` in a unit file's text.
std::optional<std::string_view> value_of(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
    start = end + 1;
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words of a command line as systemd splits them after expanding
// specifiers: quoted words with C escapes (the escapes quoted_word writes).
std::optional<std::vector<std::string>> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return words;
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '"' && line[i] != '\\')
        word += line[i++];
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] != '\\') {
          word += line[i++];
          continue;
        }
        if (i + 1 >= line.size()) return std::nullopt;
        const char next = line[i + 1];
        if (next == '\\' || next == '"') {
          word += next;
          i += 2;
        } else if (next == 'x' && i + 3 < line.size() && hex_digit(line[i + 2]) >= 0 &&
                   hex_digit(line[i + 3]) >= 0) {
          word += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
          i += 4;
        } else {
          return std::nullopt;
        }
      }
      if (i == line.size()) return std::nullopt;  // unbalanced
      ++i;
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    }
    words.push_back(word);
  }
}

// `%%` is the one specifier these files use; any other makes the line not ours.
std::optional<std::string> expand_percent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> replace_dollars(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '$') {
      out += '$';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string systemd_unit_base(std::string_view canonical_workbook) {
  return "marrowfen-refresh-" + schedule_key(canonical_workbook);
}

std::string systemd_argument(std::string_view text) { return quoted_word(text, true); }

SystemdUnits systemd_units(const std::string& program, const std::string& workbook, DailyTime at) {
  check_paths(program, workbook);
  const std::string comment =
      "# Marrowfen の定時更新です。marrowfen --schedule が作り、marrowfen --unschedule "
      "が消します。\n";
  const std::string shown = description_text(workbook);
  SystemdUnits units;
  units.base = systemd_unit_base(workbook);
  // No limit of its own would let a stuck run hold the next day's start; the
  // run ends itself, its tries again included, before this one.
  units.service = comment +
                  "[Unit]\n"
                  "Description=Marrowfen によるブックの更新: " +
                  shown +
                  "\n"
                  "\n"
                  "[Service]\n"
                  "Type=oneshot\n"
                  "TimeoutStartSec=" +
                  std::to_string(kScheduledRunLimit.count()) + "min\n" + std::string(kExecStart) +
                  quoted_word(program, false) + " --workbook " + systemd_argument(workbook) + "\n";
  units.timer = comment +
                "[Unit]\n"
                "Description=Marrowfen による毎日 " +
                format_daily_time(at) + " の更新: " + shown +
                "\n"
                "\n"
                "[Timer]\n" +
                std::string(kOnCalendar) + format_daily_time(at) + ":00\n" +
                "Persistent=true\n"
                "\n"
                "[Install]\n"
                "WantedBy=timers.target\n";
  return units;
}

std::optional<ServiceCommand> parse_service(std::string_view text) {
  const auto line = value_of(text, kExecStart);
  if (!line) return std::nullopt;
  const auto expanded = expand_percent(*line);
  if (!expanded) return std::nullopt;
  const auto words = split_words(*expanded);
  if (!words || words->size() != 3 || (*words)[1] != "--workbook") return std::nullopt;
  const auto workbook = replace_dollars((*words)[2]);
  if (!workbook) return std::nullopt;
  return ServiceCommand{(*words)[0], *workbook};
}

std::optional<DailyTime> parse_timer(std::string_view text) {
  const auto value = value_of(text, kOnCalendar);
  if (!value || value->size() != 8 || value->substr(5) != ":00") return std::nullopt;
  try {
    return parse_daily_time(std::string(value->substr(0, 5)));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace marrowfen
