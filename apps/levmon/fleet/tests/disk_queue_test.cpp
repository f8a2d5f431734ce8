// The store-and-forward queue: order, removal on acknowledgement, sequence
// numbers that survive a restart, a torn record after a crash, the bound.
#include "apps/levmon/fleet/disk_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace apps::levmon::fleet {
namespace {

class DiskQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fleet-queue-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  QueueOptions Options(uint64_t maxBytes = 1 << 20, uint64_t segmentBytes = 4096) const {
    QueueOptions o;
    o.folder = folder_;
    o.maxBytes = maxBytes;
    o.segmentBytes = segmentBytes;
    return o;
  }
  static uint64_t Add(DiskQueue& q, const std::string& text) {
    std::string error;
    const uint64_t seq = q.Append([&](uint64_t s) { return text + "#" + std::to_string(s); }, error);
    EXPECT_NE(seq, 0u) << error;
    return seq;
  }
  size_t Segments() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) n += e.path().extension() == ".seg";
    return n;
  }
  std::string folder_;
};

TEST_F(DiskQueueTest, KeepsOrderRemovesAcknowledgedAndNumbersSurviveRestart) {
  std::string error;
  {
    DiskQueue q;
    ASSERT_TRUE(q.Open(Options(), error)) << error;
    for (int i = 0; i < 300; ++i) Add(q, std::string(40, 'x'));  // several 4 KiB segments
    EXPECT_EQ(q.Depth(), 300u);
    const auto first = q.Peek(0, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].seq, 1u);
    EXPECT_EQ(first[2].payload, std::string(40, 'x') + "#3");
    q.RemoveThrough(250);
    EXPECT_EQ(q.FrontSeq(), 251u);
    EXPECT_EQ(q.Peek(10, 1).at(0).seq, 251u);  // older than the front: the front
  }
  {
    DiskQueue q;
    ASSERT_TRUE(q.Open(Options(), error)) << error;
    EXPECT_EQ(q.Depth(), 50u);
    EXPECT_EQ(q.FrontSeq(), 251u);
    EXPECT_EQ(q.NextSeq(), 301u);
    // Segments whose every message is removed are gone from the disk.
    EXPECT_LE(Segments(), 2u);
    q.RemoveThrough(300);
    EXPECT_EQ(q.Depth(), 0u);
  }
  // Everything removed: the numbers still go on, never repeating.
  DiskQueue q;
  ASSERT_TRUE(q.Open(Options(), error)) << error;
  EXPECT_EQ(q.Depth(), 0u);
  EXPECT_EQ(Add(q, "next"), 301u);
}

TEST_F(DiskQueueTest, ASecondProcessIsRefusedTheFolder) {
  std::string error;
  DiskQueue q;
  ASSERT_TRUE(q.Open(Options(), error));
  // flock is per open file: another process (a second Levmon) is refused.
  const pid_t child = ::fork();
  if (child == 0) {
    DiskQueue other;
    std::string e;
    ::_exit(!other.Open(Options(), e) && e.find("in use by another Levmon") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A crash cuts the last record at any byte: the whole records before it stay,
// the cut one goes, and the next append follows on.
TEST_F(DiskQueueTest, TornLastRecordIsCutOffAtEveryByte) {
  std::string error;
  std::string segment;
  uintmax_t whole = 0;
  {
    DiskQueue q;
    ASSERT_TRUE(q.Open(Options(), error));
    Add(q, "one");
    Add(q, "two");
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      if (e.path().extension() == ".seg") segment = e.path();
    }
    whole = std::filesystem::file_size(segment);
  }
  std::ifstream in(segment, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t second = bytes.size() / 2;  // both records are the same length
  for (size_t cut = second; cut < whole; ++cut) {
    std::ofstream(segment, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
    std::filesystem::remove(folder_ + "/head");
    DiskQueue q;
    ASSERT_TRUE(q.Open(Options(), error)) << error;
    ASSERT_EQ(q.Depth(), 1u) << "cut at " << cut;
    EXPECT_EQ(q.Repaired(), cut > second ? 1u : 0u);
    EXPECT_EQ(Add(q, "three"), 2u);
    const auto all = q.Peek(0, 10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].payload, "three#2");
  }
  // A flipped byte inside a record fails its check the same way.
  std::string damaged = bytes;
  damaged[second + 22] ^= 0x01;  // inside the payload
  std::ofstream(segment, std::ios::binary | std::ios::trunc).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  std::filesystem::remove(folder_ + "/head");
  DiskQueue q;
  ASSERT_TRUE(q.Open(Options(), error));
  EXPECT_EQ(q.Depth(), 1u);
}

TEST_F(DiskQueueTest, PastItsSizeTheOldestAreDroppedAndCounted) {
  std::string error;
  {
    DiskQueue q;
    ASSERT_TRUE(q.Open(Options(/*maxBytes=*/4096), error));
    const std::string kilobyte(1000, 'k');
    for (int i = 0; i < 10; ++i) Add(q, kilobyte);
    // 4 of about 1005 bytes fit in 4096.
    EXPECT_EQ(q.Depth(), 4u);
    EXPECT_EQ(q.Dropped(), 6u);
    EXPECT_EQ(q.FrontSeq(), 7u);
    EXPECT_LE(q.Bytes(), 4096u);
  }
  DiskQueue q;
  ASSERT_TRUE(q.Open(Options(4096), error));
  EXPECT_EQ(q.Dropped(), 6u);
  EXPECT_EQ(q.FrontSeq(), 7u);
  EXPECT_EQ(q.NextSeq(), 11u);
}

}  // namespace
}  // namespace apps::levmon::fleet
