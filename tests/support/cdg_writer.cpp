/*
 * Turns a readable description into 24-byte CD+G packets and gathers them for a file. Add cuts the
 * description into items, and CdgPacketFrom splits an item into words and picks a builder by the
 * first one. The builders share the item's cursor, so they must take words in the order they are
 * written. Overrides then consumes what is left, and a bad item throws with its own text in the
 * message.
 */
#include "support/cdg_writer.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::uint8_t kGraphics = 9;

struct Item {
  std::string text;
  std::vector<std::string> words;
  size_t next = 1;  // words[0] is the name

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::invalid_argument("CD+G description \"" + text + "\": " + why);
  }

  // A word with '=' ends the positional words, so "memory 3 command=5" leaves the repeat at 0 and
  // keeps the setting for Overrides.
  bool More() const { return next < words.size() && words[next].find('=') == std::string::npos; }

  long Number(const std::string& word) const {
    // The base is chosen here rather than by strtol, which would read a leading zero as octal:
    // "010" is 10.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    char* end = nullptr;
    const long value = std::strtol(word.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // For an empty word, as in "command=", strtol stops at the terminator as if it had succeeded,
    // so emptiness needs its own test.
    if (word.empty() || *end != '\0') Fail("not a number: " + word);
    return value;
  }

  // The next positional word as a number from 0 to `max`.
  std::uint8_t Take(const char* what, long max) {
    if (!More()) Fail(std::string("missing ") + what);
    const long value = Number(words[next++]);
    // Callers pass at most 255 as `max`, so the cast below loses nothing.
    if (value < 0 || value > max) Fail(std::string(what) + " out of range");
    return static_cast<std::uint8_t>(value);
  }
};

void Tile(Item& item, CdgPacketBytes& p, std::uint8_t instruction) {
  p[1] = instruction;
  // The words give row and column before the colours, but the packet holds the colours first,
  // hence the indices out of order.
  p[4 + 2] = item.Take("row", 0x1F);
  p[4 + 3] = item.Take("column", 0x3F);
  p[4 + 0] = item.Take("colour 0", 15);
  p[4 + 1] = item.Take("colour 1", 15);
  std::uint8_t line = 0x3F;
  for (int i = 0; i < 12; ++i) {
    // Once the words run out, `line` keeps its value and fills the remaining rows.
    if (item.More()) line = item.Take("line", 0x3F);
    p[8 + i] = line;
  }
}

void Scroll(Item& item, CdgPacketBytes& p, std::uint8_t instruction, bool preset) {
  p[1] = instruction;
  if (preset) p[4] = item.Take("colour", 15);
  const std::uint8_t h_command = item.Take("horizontal command", 3);
  const std::uint8_t h_offset = item.Take("horizontal offset", 15);
  const std::uint8_t v_command = item.Take("vertical command", 3);
  const std::uint8_t v_offset = item.Take("vertical offset", 15);
  // The command goes in bits 4 and 5 and the offset in the low four: command 2 with offset 3 gives
  // 0x23.
  p[5] = static_cast<std::uint8_t>(h_command << 4 | h_offset);
  p[6] = static_cast<std::uint8_t>(v_command << 4 | v_offset);
}

void Colours(Item& item, CdgPacketBytes& p) {
  const std::uint8_t first = item.Take("first entry", 8);
  // Take has only bounded the value to 0 to 8, so 1 to 7 are refused here.
  if (first != 0 && first != 8) item.Fail("first entry must be 0 or 8");
  p[1] = first == 0 ? 30 : 31;
  for (int i = 0; i < 8 && item.More(); ++i) {
    const long rgb = item.Number(item.words[item.next++]);
    if (rgb < 0 || rgb > 0xFFF) item.Fail("colour out of range");
    const int red = (rgb >> 8) & 15, green = (rgb >> 4) & 15, blue = rgb & 15;
    // Twelve bits are spread over two 6-bit bytes, with green split between them: 0xFA5 becomes
    // 0x3E (red 15, green's upper bits 2) and 0x25 (green's lower bits 2, blue 5).
    p[4 + 2 * i] = static_cast<std::uint8_t>(red << 2 | green >> 2);
    p[4 + 2 * i + 1] = static_cast<std::uint8_t>((green & 3) << 4 | blue);
  }
}

void Raw(Item& item, CdgPacketBytes& p) {
  p[0] = item.Take("command", 255);
  p[1] = item.Take("instruction", 255);
  // A seventeenth data byte stays unread and makes Overrides fail.
  for (int i = 0; i < 16 && item.More(); ++i) p[4 + i] = item.Take("data byte", 255);
}

// command=X and instruction=Y after the positional words.
void Overrides(Item& item, CdgPacketBytes& p) {
  // Every word the builder left must be a setting, which is how surplus positional words are
  // caught. When a key is repeated, the last one wins.
  for (; item.next < item.words.size(); ++item.next) {
    const std::string& word = item.words[item.next];
    const size_t eq = word.find('=');
    if (eq == std::string::npos) item.Fail("too many words");
    const std::string key = word.substr(0, eq);
    const long value = item.Number(word.substr(eq + 1));
    if (value < 0 || value > 255) item.Fail(key + " out of range");
    if (key == "command") {
      p[0] = static_cast<std::uint8_t>(value);
    } else if (key == "instruction") {
      p[1] = static_cast<std::uint8_t>(value);
    } else {
      item.Fail("unknown setting " + key);
    }
  }
}

Item Split(const std::string& text) {
  Item item{text, {}};
  std::istringstream in(text);
  for (std::string word; in >> word;) item.words.push_back(word);
  return item;
}

std::vector<std::string> Items(const std::string& description) {
  std::vector<std::string> items;
  std::string current;
  // The added newline closes the last item, which would otherwise be dropped when the description
  // has no final separator.
  for (char c : description + "\n") {
    if (c == '\n' || c == ';') {
      if (current.find_first_not_of(" \t\r") != std::string::npos) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return items;
}

}  // namespace

CdgPacketBytes CdgPacketFrom(const std::string& text) {
  Item item = Split(text);
  if (item.words.empty()) item.Fail("empty");
  // Starts all zero, so omitted optional fields read as 0, as do bytes 2, 3 and 20 to 23, which no
  // builder writes.
  CdgPacketBytes p{};
  p[0] = kGraphics;
  const std::string& name = item.words[0];
  if (name == "memory") {
    p[1] = 1;
    p[4] = item.Take("colour", 15);
    if (item.More()) p[5] = item.Take("repeat", 15);
  } else if (name == "border") {
    p[1] = 2;
    p[4] = item.Take("colour", 15);
  } else if (name == "tile") {
    Tile(item, p, 6);
  } else if (name == "xor") {
    Tile(item, p, 38);
  } else if (name == "scroll-preset") {
    Scroll(item, p, 20, true);
  } else if (name == "scroll-copy") {
    Scroll(item, p, 24, false);
  } else if (name == "transparent") {
    p[1] = 28;
  } else if (name == "colours") {
    Colours(item, p);
  } else if (name == "raw") {
    Raw(item, p);
  } else {
    item.Fail("unknown packet " + name);
  }
  // Must come after the builder, which sets the instruction byte itself and would undo the
  // override.
  Overrides(item, p);
  return p;
}

CdgWriter& CdgWriter::Add(const std::string& description) {
  // Packets are appended as items are read, so those before a bad item remain when it throws.
  for (const std::string& text : Items(description)) {
    Item item = Split(text);
    if (item.words[0] == "skip") {
      const long count = item.More() ? item.Number(item.words[item.next++]) : 1;
      // The cursor must have reached the end, so "skip 2 3" and "skip command=1" both fail.
      if (count < 0 || item.next != item.words.size()) item.Fail("skip takes one count");
      for (long i = 0; i < count; ++i) AddPacket(CdgPacketBytes{});
    } else {
      AddPacket(CdgPacketFrom(text));
    }
  }
  return *this;
}

CdgWriter& CdgWriter::AddPacket(const CdgPacketBytes& packet) {
  bytes_.insert(bytes_.end(), packet.begin(), packet.end());
  return *this;
}

bool CdgWriter::WriteFile(const std::string& path, const std::vector<std::uint8_t>& trailing) const {
  // Works on a copy, so `trailing` never becomes part of the writer's own bytes.
  std::vector<std::uint8_t> all = bytes_;
  all.insert(all.end(), trailing.begin(), trailing.end());
  return WriteBinaryFile(path, all);
}

