// The reading behind TimeoutSkim (timeout_skim.h): the database text, piece
// by piece as it is read, for the one question a start after the migration
// asks: may an RTSP input of a process still hold the option "-stimeout"?
//
// Its "no" is certain: the text then loads without an error (syntax,
// types, version) and no RTSP input holds "-stimeout", so loading it would
// change nothing. Only addresses and options are decoded, as far as their
// tests need (the server writes '&' in an address as \u0026). Everything
// else is "perhaps", which the caller answers by loading: an escape or a
// byte from 0x80 on in a record's key, a key that a field takes only
// without regard to letter case, a record key given twice, a syntax error,
// a value of the wrong type, a number it does not read the way the decoder
// would, nesting near the decoder's limit, a text of 4 GiB or more.
//
// A machine may also start in the middle of the text, at a place where the
// text is guessed to be between the entries of a large map (Guess): it
// then reads as the machine that read everything before would, as long as
// it does not close that map, and once the guess is found right it takes
// that machine's place (Matches, Rebase). What it does depends on nothing
// else of what came before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orva::relay::store {

class SkimMachine {
 public:
  SkimMachine();

  // Reads the next piece of the text. False once the answer is "perhaps":
  // nothing that follows can change it.
  bool Feed(std::string_view piece);

  // After the last piece: true when the text is certain to load as a
  // database without an RTSP input that holds "-stimeout".
  bool Clear();

  // The kinds of value the database's records hold, where the machine is.
  enum class Role : std::uint8_t;

  // The large maps that a machine may start within.
  enum class Map : std::uint8_t { kProcesses, kProcessMetadata };
  // A machine that starts after an entry of `map` and its comma, `map`
  // being where the text has it (the processes at depth 2, their metadata
  // at depth 3). It stops with a doubt, and exhausted(), where it would
  // close the map.
  static SkimMachine Guess(Map map);
  bool exhausted() const { return exhausted_; }
  // An exhausted guess back where it was before the byte that would close
  // its map; the offset of that byte in the text it was given, from which
  // the text is to be given again (to the machine after Rebase).
  std::uint64_t Resume();
  // True once the answer is "perhaps".
  bool doubtful() const { return doubt_; }
  // True when this machine, which has read all the text so far, is where
  // `guess` starts: between tokens, in the same map, after a comma.
  bool Matches(const SkimMachine& guess) const;
  // Makes this machine, started as a guess that `before` Matches, stand
  // for the whole text read so far.
  void Rebase(const SkimMachine& before);

  // A record's fields and what each holds.
  struct Table;

 private:
  struct Frame {
    const Table* table = nullptr;  // a record's fields; none for a map or list
    Role role;
    bool object = false;
    std::uint8_t state = 0;
    std::uint8_t flags = 0;  // an input's: see the .cpp
    Role child;              // of the value that comes next
    std::uint32_t seen = 0;  // a record's fields met so far
  };
  enum class Lex : std::uint8_t;

  bool Doubt();
  bool LexString(std::string_view s, std::size_t& i);
  bool LexEscape(char c);
  bool LexNumber(std::string_view s, std::size_t& i);
  bool Between(std::string_view s, std::size_t& i);
  bool Structural(char c);
  void StartValue(char c);
  void EndValue();
  void EndString();
  bool EndNumber();
  void Close(char c);
  void Key();
  void Put(char c);

  bool doubt_ = false;
  // A guess's frames below floor_ stand in for what came before it.
  std::size_t floor_ = 0;
  bool exhausted_ = false;
  std::uint64_t exhausted_at_ = 0;  // the closing byte's offset
  std::uint64_t size_ = 0;
  Lex lex_;
  std::vector<Frame> stack_;
  Role root_;
  Role value_;  // of the string or number being read
  bool root_done_ = false;
  // The string being read: whether it is a key, and what it held.
  bool key_ = false;
  bool capture_ = false;
  bool escaped_ = false;
  std::uint8_t hex_left_ = 0;
  std::uint32_t hex_value_ = 0;
  std::size_t length_ = 0;
  std::array<char, 96> text_{};
  // The number being read, as written, and where its grammar is.
  std::uint8_t number_state_ = 0;
  std::size_t number_length_ = 0;
  std::array<char, 64> number_{};
  // The rest of a literal (true, false, null) being read.
  std::string_view literal_;
};

}  // namespace orva::relay::store
