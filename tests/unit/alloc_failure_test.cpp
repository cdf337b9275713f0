// Whatever allocation fails, the program must say so in one line and end
// with status 1, never abort. Allocation failure is provoked by replacing
// operator new.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "app/converter.h"
#include "srec/record_builder.h"

namespace {

// Allocations of exactly this size fail while it is non-zero.
std::size_t failSize = 0;
// Counts allocations while counting is on; the one numbered failAt fails.
bool counting = false;
std::size_t allocations = 0;
std::size_t failAt = 0;
constexpr std::size_t kRecordBuffers = tarvex::kMaxRecordText;

}  // namespace

// The replacements pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (failSize != 0 && size == failSize) throw std::bad_alloc();
  if (counting && ++allocations == failAt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvex {
namespace {

struct Outcome {
  int status;
  std::string err;
};

class AllocationTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("tarvex_alloc_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Names too long for short-string storage, so that they are allocated.
    in_ = (dir_ / "a-dump-with-a-long-name.txt").string();
    out_ = (dir_ / "records-with-a-long-name.mot").string();
    std::ofstream(in_) << "0100 01 02 03\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program, failing allocation number failAt of its own, if any.
  Outcome RunProgram(std::size_t failAtAllocation = 0) {
    const char* argv[] = {"tarvex", in_.c_str(), out_.c_str(), "-c"};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    allocations = 0;
    failAt = failAtAllocation;
    counting = true;
    const int status = tarvex::Run(checkMode_ ? 4 : 3, argv);
    counting = false;
    testing::internal::GetCapturedStdout();
    return {status, testing::internal::GetCapturedStderr()};
  }

  // Fails each allocation the program makes in turn: every one ends the
  // run with one line and status 1.
  void EveryFailureIsOneLine() {
    const Outcome normal = RunProgram();
    ASSERT_EQ(normal.status, 0) << normal.err;
    const std::size_t total = allocations;
    ASSERT_GT(total, 2u);
    const std::string prefix = "Failed to ";
    const std::string suffix = ": Cannot allocate memory\n";
    const auto oneLine = [&](const std::string& err) {
      return err.compare(0, prefix.size(), prefix) == 0 && err.size() > prefix.size() + suffix.size() &&
             err.compare(err.size() - suffix.size(), suffix.size(), suffix) == 0 &&
             err.find('\n') == err.size() - 1;
    };
    for (std::size_t n = 1; n <= total; ++n) {
      const Outcome outcome = RunProgram(n);
      EXPECT_EQ(outcome.status, 1) << "allocation " << n;
      EXPECT_TRUE(oneLine(outcome.err)) << "allocation " << n << ": " << outcome.err;
    }
  }

  std::filesystem::path dir_;
  std::string in_;
  std::string out_;
  bool checkMode_ = false;
};

TEST(RecordWithoutBuffers, IsInert) {
  failSize = kRecordBuffers;
  RecordBuilder record;
  failSize = 0;
  ASSERT_FALSE(record.IsValid());
  record.SetAddress(0x100);
  const std::uint8_t byte = 1;
  record.AppendBytes(&byte, 1);
  EXPECT_EQ(record.Text(), "");
}

TEST_F(AllocationTest, RecordWithoutBuffersEndsTheRunWithAMessageAndNoRecords) {
  failSize = kRecordBuffers;
  const Outcome outcome = RunProgram();
  failSize = 0;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Failed to create record: Cannot allocate memory\n");
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(AllocationTest, EveryFailedAllocationIsOneLineAndStatusOne) { EveryFailureIsOneLine(); }

// Check mode allocates more: its ranges, the crc32 lines and the readings
// that check them.
TEST_F(AllocationTest, InCheckModeWithACrc32LineToo) {
  std::ofstream(in_) << "0100 01 02 03\ncrc32 for 0100 ... 0102 ==> 55bc801d\n";
  checkMode_ = true;
  EveryFailureIsOneLine();
}

}  // namespace
}  // namespace tarvex
