#pragma once

// The two sides of the store race, shared by both builds' race programs: a
// writer that saves distinct texts through the real store as fast as it can,
// and a stamper that stamps them onto the real clipboard in a loop.
// tests/contract/store_race.py starts them as separate processes, reads the
// clipboard from a third view and judges what it sees.
//
// Control is one line at a time on stdin (the writer's first line means go,
// any later line or the end of input means stop); progress goes to stdout.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "forms/failure.h"
#include "forms/platform.h"
#include "stored_text/record.h"
#include "stored_text/stamp.h"

namespace tamsel::contract::race {

// The texts written: "n=000123 <body> #<length>/<checksum>". The body's
// length and characters follow from n, so neighbouring texts differ in
// length and content and a mixture of two cannot pass as either. One
// character is outside the BMP, so a text cut inside a surrogate pair shows.
// store_race.py builds the same texts.
inline Text text(int n) {
  static const std::u32string alphabet = U"あいうえおかきくけこさしすせそ日本語文字列貼付設定保存🍣";
  const int length = 3 + (n * 37) % 61;
  std::u32string body;
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) {
    const char32_t c = alphabet[static_cast<std::size_t>((n * 7 + i * i + i) % static_cast<int>(alphabet.size()))];
    body += c;
    sum = (sum + static_cast<unsigned>(c) * static_cast<unsigned>(i + 1)) % 0xFFFFu;
  }
  char head[16];
  char tail[32];
  std::snprintf(head, sizeof head, "n=%06d ", n);
  std::snprintf(tail, sizeof tail, " #%d/%04x", length, sum);
  Text out;
  for (const char* c = head; *c; ++c) out += static_cast<char16_t>(*c);
  for (char32_t c : body) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  for (const char* c = tail; *c; ++c) out += static_cast<char16_t>(*c);
  return out;
}

// Counts the lines that arrive on stdin; the end of input counts as a stop.
// One per process and never freed: its reader stays blocked in a read until
// the process ends.
class Control {
 public:
  static Control& get() {
    static Control* const control = new Control;
    return *control;
  }
  int lines() const { return lines_.load(); }
  bool ended() const { return ended_.load(); }

 private:
  Control() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) lines_.fetch_add(1);
      ended_ = true;
    }).detach();
  }
  std::atomic<int> lines_{0};
  std::atomic<bool> ended_{false};
};

inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Saves text(0), says "ready", waits for go, then saves text(1), text(2) ...
// until it has saved at least `least` texts after the first and was told to
// stop (or reached `most`). Ends with "wrote <last n>".
inline int writer(SettingsStore& store, int least, int most) {
  const Control& control = Control::get();
  try {
    stored_text::writeRecord(store, text(0));
    say("ready");
    while (control.lines() < 1 && !control.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int n = 1;
    for (;; ++n) {
      stored_text::writeRecord(store, text(n));
      const bool stop = control.lines() >= 2 || control.ended();
      if ((n >= least && stop) || n >= most) break;
    }
    say("wrote " + std::to_string(n));
    return 0;
  } catch (const PlatformError& error) {
    say(std::string("error: ") + error.what());
    return 1;
  }
}

// Stamps in a loop, says "stamping" after the first stamp, and once told to
// stop makes one more stamp, so the clipboard ends with what the store holds
// by then. Ends with "stamped <count>".
inline int stamper(SettingsStore& store, Clipboard& clipboard) {
  const Control& control = Control::get();
  try {
    long count = 0;
    for (bool stop = false; !stop;) {
      stop = control.lines() >= 1 || control.ended();
      stored_text::stamp(store, clipboard);
      if (++count == 1) say("stamping");
    }
    say("stamped " + std::to_string(count));
    return 0;
  } catch (const PlatformError& error) {
    say(std::string("error: ") + error.what());
    return 1;
  }
}

}  // namespace tamsel::contract::race
