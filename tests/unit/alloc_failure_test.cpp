// When the record's buffers cannot be obtained the program must say so and
// write no records. Allocation failure is provoked by replacing operator new.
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
constexpr std::size_t kRecordBuffers = 256 + tarvex::kRecordTextBuffer;

}  // namespace

void* operator new(std::size_t size) {
  if (failSize != 0 && size == failSize) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvex {
namespace {

TEST(RecordWithoutBuffers, IsInert) {
  failSize = kRecordBuffers;
  RecordBuilder record;
  failSize = 0;
  ASSERT_FALSE(record.IsValid());
  record.SetAddress(0x100);
  record.AppendByte(1);
  char text[kRecordTextBuffer] = "untouched";
  EXPECT_EQ(record.CopyText(text), nullptr);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(record.Text(), "");
}

TEST(RecordWithoutBuffers, EndsTheRunWithAMessageAndNoRecords) {
  const auto dir = std::filesystem::temp_directory_path() / "tarvex_alloc_test";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.txt").string();
  const std::string out = (dir / "out.mot").string();
  std::ofstream(in) << "0100 01 02 03\n";

  const char* argv[] = {"tarvex", in.c_str(), out.c_str()};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  failSize = kRecordBuffers;
  const int status = tarvex::Run(3, argv);
  failSize = 0;
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Failed to create record: Cannot allocate memory\n");
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvex
