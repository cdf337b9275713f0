// The fast lines, kept by the line reader: whole lines proven clean taken
// block by block through the processor kernels, straight to their record
// text, and the layouts learnt that let the kernels take many lines at
// once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dump/block_reader.h"
#include "dump/check_notes.h"
#include "dump/kernels/kernel.h"
#include "dump/line_shape.h"
#include "dump/text_column.h"

namespace tarvex::detail {

// The switches that change what the fast path may take.
struct FastOptions {
  bool checksumMode = false;
  bool textColumn = false;  // -a
  bool words = false;       // -w
};

// A kernel's readers of lines of a learnt shape, with a column or without.
struct ShapedReaders {
  ShapedLinesReader lines = nullptr;
  ShapedColumnsReader columns = nullptr;
};

class FastLines {
 public:
  // clean, shaped: the kernel's readers; clean null: no fast path.
  FastLines(FastOptions options, CleanLineReader clean, ShapedReaders shaped)
      : options_(options), clean_(clean), shaped_(shaped.lines), shapedColumns_(shaped.columns) {}

  bool On() const { return clean_ != nullptr; }
  // Takes the lines in blocks for as long as each is clean and makes a
  // record, as LineReader::ReadRecords says; number: the lines read so
  // far, counted on. notes: check mode's, or null.
  std::size_t ReadRecords(BlockReader& blocks, std::uint64_t& number, CheckNotes* notes, char* out,
                          std::size_t room);
  // The widest record type (1 to 3) written, 0 before any.
  int Widest() const { return widest_; }
  // Whether a record with data was written.
  bool WroteData() const { return data_; }

 private:
  // The clean line reader, after -a and -w have had their say.
  std::size_t ReadClean(const char* p, std::size_t available, CheckNotes* notes, CleanRecord& made, char* text);
  // Lines whose part before their column has the learnt shape, as many as
  // follow, up to batch (at most kBatchLines); returns the bytes they
  // take, and in lines how many.
  std::size_t ReadShapedColumns(const char* p, std::size_t available, CheckNotes* notes, char* out,
                                std::size_t room, std::size_t& written, std::size_t& lines, std::size_t batch);

  // Lines of the learnt column shape, as many as follow; returns the bytes
  // they take, and in lines how many.
  std::size_t ReadColumnShape(const char* p, std::size_t available, CheckNotes* notes, char* out, std::size_t room,
                              std::size_t& written, std::size_t& lines);

  // Lines of a column shape read at once: the shaped reader's start costs
  // about what a line does.
  static constexpr std::size_t kBatchShift = 6;
  static constexpr std::size_t kBatchLines = std::size_t{1} << (kBatchShift - 1);

  FastOptions options_;
  CleanLineReader clean_;
  std::size_t likely_ = 0;  // what the last clean line took
  // Lines like the one before them, many at a time, if the processor can.
  ShapedLinesReader shaped_;
  ShapedColumnsReader shapedColumns_;
  LineShape shape_;
  std::uint64_t learnt_ = 0;  // the line the shape was learnt from
  int widest_ = 0;
  bool data_ = false;
  std::array<char, 512> scratch_;  // a clean line as -a and -w leave it
  QuickColumn column_;             // where ReadClean found it
  // With -a: the shape of the part before the column (columns_.before),
  // and where the column starts in lines of that shape (see QuickColumn);
  // with the column's layout, for lines as long as the learnt one
  // (columns_.line 0: none ColumnLayout holds, or no kernel reads them).
  QuickColumn columnAt_;
  ColumnShape columns_;
  std::size_t misses_ = 0;  // calls in a row in which columns_ took no line, up to kBatchShift
  CleanRecord made_;  // what the fast path made of a line ReadRecords takes
  // The parts before the columns of up to kBatchLines lines, and room for
  // the whole vectors the shaped readers read past the last.
  std::array<char, kBatchLines * LineShape::kMaxLength + LineShape::kMaxLength + 1> batch_{};
};

}  // namespace tarvex::detail
