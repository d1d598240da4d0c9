// The in-process cost of one save through the real store of the Linux build
// (the GKeyFile key file: read and parse the file, set the value, write a
// temporary file, flush it, rename it over the file, flush the folder),
// against floors doing only the file work for the same bytes:
//  - durable: write a temporary file, fsync, rename, fsync the folder, as the
//    store's replace does;
//  - bare: write a temporary file and rename it.
// Measured in alternating rounds and reported as the median of the rounds'
// means, so drift on a shared machine hits both sides alike.
//
//   save_bench [RUNS]      the folder is a fresh one under $TMPDIR (default /tmp)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/qt_settings_store.h"
#include "stored_text/record.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;

double meanMicroseconds(int runs, const std::function<void(int)>& step) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) step(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
  std::perror(("save_bench: " + what).c_str());
  std::exit(1);
}

void writeAll(int fd, const QByteArray& bytes) {
  if (write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size()) fail("write");
}

// The same file replaced with the same bytes, by hand.
void replaceFile(const std::string& path, const std::string& folder, const QByteArray& bytes, bool durable) {
  const std::string temporary = path + ".floor";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("open " + temporary);
  writeAll(fd, bytes);
  if (durable && fsync(fd) != 0) fail("fsync");
  if (close(fd) != 0) fail("close");
  if (rename(temporary.c_str(), path.c_str()) != 0) fail("rename");
  if (durable) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) fail("fsync " + folder);
    close(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(kRounds, argc > 1 ? std::atoi(argv[1]) : 1000);
  QTemporaryDir config;
  if (!config.isValid()) fail("cannot create a folder");
  const std::string folder = QFile::encodeName(config.path()).toStdString();
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  tamsel::qt::QtSettingsStore store;
  // Two texts saved in turn, so every save changes the file.
  const tamsel::Text texts[2] = {u"クリップボードに貼る定型文：設定画面から保存したテキスト",
                                 u"クリップボードに貼る定型文：もう一つの保存したテキスト。"};
  const std::string path =
      QFile::encodeName(tamsel::qt::QtSettingsStore::filePath(tamsel::stored_text::kRecord.application))
          .toStdString();
  QByteArray bytes[2];
  for (int i = 0; i < 2; ++i) {
    tamsel::stored_text::writeRecord(store, texts[i]);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) fail("read back " + path);
    bytes[i] = file.readAll();
  }

  const int perRound = runs / kRounds;
  const std::function<void(int)> save = [&](int i) { tamsel::stored_text::writeRecord(store, texts[i % 2]); };
  const std::function<void(int)> durable = [&](int i) { replaceFile(path, folder, bytes[i % 2], true); };
  const std::function<void(int)> bare = [&](int i) { replaceFile(path, folder, bytes[i % 2], false); };
  for (const auto& step : {save, durable, bare}) meanMicroseconds(perRound / 10 + 1, step);  // warm-up
  std::vector<double> saves, durables, bares;
  for (int round = 0; round < kRounds; ++round) {
    saves.push_back(meanMicroseconds(perRound, save));
    durables.push_back(meanMicroseconds(perRound, durable));
    bares.push_back(meanMicroseconds(perRound, bare));
  }
  const double saveUs = median(saves), durableUs = median(durables), bareUs = median(bares);

  // One figure a line, "name value", for bench/run's table.
  std::printf("runs %d\n", perRound * kRounds);
  std::printf("file_bytes %lld\n", static_cast<long long>(bytes[0].size()));
  std::printf("save_us %.2f\n", saveUs);
  std::printf("floor_durable_us %.2f\n", durableUs);
  std::printf("floor_bare_us %.2f\n", bareUs);
  return 0;
}
