// The fast lines: whole lines proven clean taken block by block through
// the processor kernels, straight to their record text, and the layouts
// learnt that let the kernels take many lines at once.
#include "dump/fast_lines.h"

#include <algorithm>
#include <cstring>

#include "srec/record_text.h"

namespace tarvex::detail {
namespace {

static_assert(kQuickLine <= BlockReader::kCarried, "a line the fast path takes must fit before a block");

// Whether a clean line's numbers may show a digit lost: one ends with a
// lone digit, and they hold two digit pairs besides. In checksum mode the
// checksum is one of them, not in the record.
bool MayHaveLostDigit(const CleanRecord& made, bool checksumMode) {
  const std::size_t bytes = RecordDataText(made.record).size() / 2 + (checksumMode ? 1 : 0);
  const std::size_t alone = 3 * bytes - made.numbersText;
  return alone != 0 && bytes - alone >= 2;
}

// The most of a block the shaped reader takes at once where its lines are
// noted after it: well within the processor's first cache.
constexpr std::size_t kNotedSpan = 16 << 10;

}  // namespace

std::size_t FastLines::ReadRecords(BlockReader& blocks, std::uint64_t& number, CheckNotes* notes, char* out,
                                   std::size_t room) {
  std::size_t written = 0;
  while (room - written > kFastTextSize) {
    // No line the fast path takes is longer than the quick column search
    // looks: with less left of the block, more is read after it first, so
    // that the block's end cuts no such line in two.
    if (blocks.Left() < kQuickLine) blocks.TopUp();
    if (blocks.Left() == 0) break;
    if (columns_.before.length != 0) {
      std::size_t lines = 0;
      std::size_t taken = 0;
      std::size_t batch = kBatchLines;
      if (columns_.line != 0) {
        taken = ReadColumnShape(blocks.Unread(), blocks.Left(), notes, out, room, written, lines);
        // A line the column shape does not take is mostly one alone (a
        // last byte 0x20, say): the lines after it are tried again at
        // once, unless line after line is left.
        misses_ = taken == 0 ? std::min(misses_ + 1, kBatchShift) : 0;
        if (taken == 0) batch = std::size_t{1} << (misses_ - 1);
      }
      if (taken == 0) {
        taken = ReadShapedColumns(blocks.Unread(), blocks.Left(), notes, out, room, written, lines, batch);
      }
      if (taken != 0) {
        blocks.Take(taken);
        number += lines;
        continue;
      }
    } else if (shape_.length != 0) {
      RecordCursor cursor{out, room, written};
      const char* p = blocks.Unread();
      // Lines the notes read again are read while they are in the cache.
      const std::size_t span = notes ? std::min(blocks.Left(), kNotedSpan) : blocks.Left();
      blocks.Take(shaped_(shape_, p, span, cursor));
      if (notes && cursor.lines != 0) notes->NoteShaped(shape_, p, cursor.lines, cursor.first);
      data_ = data_ || (cursor.lines != 0 && shape_.bytes != 0);
      number += cursor.lines;
      written = cursor.written;
      widest_ = std::max(widest_, cursor.widest);
      if (cursor.lines != 0) continue;
    }
    const char* p = blocks.Unread();
    const std::size_t taken = ReadClean(p, blocks.Left(), notes, made_, out + written);
    // A wrong checksum is reported line by line: Next reads it again; so
    // is, in check mode, a line that may have lost a digit.
    if (taken == 0 || made_.fate != LineFate::kRecord || (notes && !notes->HintsOnly() && MayHaveLostDigit(made_, options_.checksumMode))) {
      break;
    }
    // A line as long as the one before it may well start a run of lines of
    // its shape. Where lines differ, learning is tried once in many lines.
    if (options_.textColumn) {
      // The part before a column is learnt; the column is read anew.
      if (shaped_ && column_.verdict == QuickColumn::kFound &&
          (columns_.before.length == 0 || number - learnt_ >= 32)) {
        // And, if the kernel can, the whole line with its column's layout.
        ColumnLayout layout;
        if (shapedColumns_) {
          LearnColumnLayout({p + column_.end, column_.line - column_.end}, RecordDataText(made_.record), layout);
        }
        if (LearnColumnShape(p, column_.end, layout, column_.line, options_.words, columns_)) {
          learnt_ = number;
          columnAt_ = column_;
          if (notes) notes->LearntColumnShape({scratch_.data(), column_.end});
        }
      }
    } else if (shaped_ && taken == likely_ && !options_.checksumMode &&
               (shape_.length == 0 || number - learnt_ >= 32)) {
      if (LearnLineShape(p, taken, shape_, options_.words)) {
        learnt_ = number;
        if (notes) notes->LearntShape({p, ContentEnd(p, taken - 1, 0)});
      }
    }
    const bool found = options_.textColumn && column_.verdict == QuickColumn::kFound;
    if (notes && notes->CleanLineTells(found, made_)) {
      notes->NoteClean({p, ContentEnd(p, taken - 1, 0)}, found ? &column_ : nullptr, made_);
    }
    likely_ = taken;
    blocks.Take(taken);
    ++number;
    widest_ = std::max(widest_, made_.record[1] - '0');
    if (!data_) data_ = !RecordDataText(made_.record).empty();
    written += made_.record.size();
    out[written++] = kRecordEnd;
  }
  return written;
}

std::size_t FastLines::ReadColumnShape(const char* p, std::size_t available, CheckNotes* notes, char* out,
                                       std::size_t room, std::size_t& written, std::size_t& lines) {
  RecordCursor cursor{out, room, written};
  const std::size_t taken = shapedColumns_(columns_, p, available, cursor);
  lines = cursor.lines;
  if (notes && lines != 0) {
    // The reader in one run has left any line whose column may be data.
    const std::size_t end = columns_.before.length - 1;
    const std::size_t content = end + columns_.column.content;
    // The records are looked at only for lines that can still tell something.
    const char* record = out + written;
    const char* q = p;
    for (std::size_t k = 0; k < lines && notes->ShapedColumnTellsMore(columnAt_.wordTokens); ++k, q += columns_.line) {
      const std::size_t length = RecordTextLength(DataRecordWidth(record[1] - '0'), columns_.before.bytes);
      notes->NoteShapedColumn({q, content}, end, columnAt_.wordTokens, RecordDataText({record, length}));
      record += length + 1;
    }
    notes->NoteRecords(cursor.first, static_cast<std::uint32_t>(columns_.before.bytes),
                       static_cast<std::uint32_t>(lines));
  }
  widest_ = std::max(widest_, cursor.widest);
  data_ = data_ || (lines != 0 && columns_.before.bytes != 0);
  written = cursor.written;
  return taken;
}

std::size_t FastLines::ReadShapedColumns(const char* p, std::size_t available, CheckNotes* notes, char* out,
                                         std::size_t room, std::size_t& written, std::size_t& lines,
                                         std::size_t batch) {
  // The parts before the columns of the lines that follow, gathered one
  // after another, each ended by the learnt blank, for one call of the
  // shaped reader; then each column is held against its record's bytes.
  const LineShape& before = columns_.before;
  const std::size_t end = columnAt_.end;
  const std::size_t stride = before.length;  // the part before the column and its blank
  std::array<std::size_t, kBatchLines + 1> starts;  // of the lines, from p
  std::array<std::size_t, kBatchLines> contents;    // their content's length
  std::size_t gathered = 0;
  std::size_t at = 0;
  for (; gathered < batch; ++gathered) {
    starts[gathered] = at;
    const char* q = p + at;
    const std::size_t left = available - at;
    if (left <= end + 1 || !IsBlank(q[end])) break;
    const void* newline = std::memchr(q + end, kLineFeed, std::min(left, scratch_.size()) - end);
    if (!newline) break;
    const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(newline) - q);
    const std::size_t content = ContentEnd(q, lineEnd, end);
    // The token before must still be too far from the end for a column.
    if (content <= end ||
        (columnAt_.previousShown != 0 && content - columnAt_.previousShown <= columnAt_.previousBytes + 2)) {
      break;
    }
    std::memcpy(batch_.data() + gathered * stride, q, end);
    batch_[gathered * stride + end] = before.line[end];
    contents[gathered] = content;
    at += lineEnd + 1;
  }
  starts[gathered] = at;
  if (gathered == 0) return 0;
  // The shaped readers read whole vectors past a line: no clean line
  // starts with what follows the last one here.
  batch_[gathered * stride] = '#';
  RecordCursor cursor{out, room, written};
  shaped_(before, batch_.data(), gathered * stride + LineShape::kMaxLength, cursor);
  std::size_t kept = 0;
  std::size_t next = written;  // where the next line's record starts
  for (; kept < cursor.lines; ++kept) {
    // Every record of the shape holds as many bytes; its type is its own.
    const char* record = out + next;
    const std::size_t length = RecordTextLength(DataRecordWidth(record[1] - '0'), before.bytes);
    const std::string_view data = RecordDataText({record, length});
    const char* q = p + starts[kept];
    const std::string_view rest(q + end, contents[kept] - end);
    if (!RestShowsBytes(rest, data)) break;
    if (notes) {
      // Check mode says where a column may be data: the general reading knows.
      if (ColumnMayBeData(rest)) break;
      notes->NoteShapedColumn({q, contents[kept]}, end, columnAt_.wordTokens, data);
    }
    widest_ = std::max(widest_, record[1] - '0');
    next += length + 1;
  }
  // In check mode the shaped reader stops where a run breaks: the records
  // kept are one run, from the first line's address on.
  if (notes && kept != 0) {
    notes->NoteRecords(cursor.first, static_cast<std::uint32_t>(before.bytes), static_cast<std::uint32_t>(kept));
  }
  written = next;
  lines = kept;
  data_ = data_ || (kept != 0 && before.bytes != 0);
  return starts[kept];
}

std::size_t FastLines::ReadClean(const char* p, std::size_t available, CheckNotes* notes, CleanRecord& made,
                                 char* text) {
  if (!options_.textColumn && !options_.words) {
    return clean_(p, available, options_.checksumMode, made, text, likely_);
  }
  // The line as -a and -w leave it, in scratch_: the part before a column
  // it may have, or the whole line, its words turned.
  std::size_t length = 0;  // of what is read
  std::size_t taken = 0;   // of the line
  std::string_view rest;   // what may be its column
  std::size_t bytes = 0;   // that it would show
  if (options_.textColumn) {
    const QuickColumn quick = FindTextColumnQuickly(p, available);
    column_ = quick;
    if (quick.verdict == QuickColumn::kUndecided) return 0;
    taken = quick.line;
    length = quick.verdict == QuickColumn::kFound ? quick.end : quick.line;
    rest = quick.rest;
    bytes = quick.bytes;
  } else {
    const void* newline = std::memchr(p, kLineFeed, std::min(available, scratch_.size()));
    if (!newline) return 0;
    taken = length = static_cast<std::size_t>(static_cast<const char*>(newline) - p) + 1;
  }
  if (length + 1 > scratch_.size()) return 0;
  std::memcpy(scratch_.data(), p, length);
  if (!rest.empty()) scratch_[length++] = kLineFeed;
  if (options_.words) ReadWords(scratch_.data(), length);
  if (clean_(scratch_.data(), length, options_.checksumMode, made, text, length) != length) return 0;
  // Only a column that shows every byte read is taken here.
  if (rest.empty()) return taken;
  if (made.fate != LineFate::kRecord) return 0;
  const std::string_view data = RecordDataText(made.record);
  if (data.size() != 2 * bytes || !RestShowsBytes(rest, data)) return 0;
  // Check mode says where a column may be data: the general reading knows.
  return notes && ColumnMayBeData(rest) ? 0 : taken;
}

}  // namespace tarvex::detail
