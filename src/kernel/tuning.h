// The constants that choose and shape the paths, each with the measurement
// or the bound that set it.
#ifndef TOVRASEK_KERNEL_TUNING_H
#define TOVRASEK_KERNEL_TUNING_H

#include "vectors.h"

namespace {

// The sample, and what it decides. Rows farther apart than kWideSpan make
// the window of rows that the column paths keep at hand (about twice the
// span, times 8 bytes and kSweepColumns columns, for x and work) outgrow a
// second-level cache of 1 MB. Patternless runs are better from the copy
// whatever their reach (measured: the US counties' contiguity, 12 columns,
// a third less time in gather mode and half in scatter mode).
constexpr index_t kSampleRows = 64;
constexpr index_t kWideSpan = 16384;
constexpr index_t kPatternShare = 4;

// Columns in the row-by-row copy, widest first: 16 columns are two cache
// lines a row, which the processor fetches as a pair (measured: 8 a tenth
// slower, 4 a fifth, 32 a third). The rows are reached in no order, so the
// rows that the runs kPrefetchRows rows ahead name are asked for early.
constexpr int kRowWidths[] = {16, 8, 4};
constexpr index_t kPrefetchRows = 8;
// Where the random lines fall decides instead, once the copy outgrows the
// second-level caches. Ten random rows per run, 32 columns: with 16
// columns a layout of 2.6 MB (20,000 rows) is as fast as 8 columns, one of
// 6.4 MB (50,000 rows) takes a tenth longer in gather mode and 12.8 MB
// (100,000 rows) a fifth longer in both modes, while 8 columns keep 3.2 and
// 6.4 MB; at 300,000 rows, where 8 columns too make 19 MB, 16 are faster
// again by a tenth to a fifth. So 8 columns go first where 16 make more
// than kRowCopyFits and 8 make at most kRowCopyCache, the part of the
// shared cache that one core keeps for itself here (about 8 to 12 MB of the
// 32 MB reported). Asking for rows ahead pays only in scatter mode and only
// beyond kRowCopyCache (300,000 rows: an eighth less time; 20,000 to
// 100,000: a tenth to a fifth more).
constexpr index_t kRowCopyFits = index_t{4} << 20;
constexpr index_t kRowCopyCache = index_t{12} << 20;

// The reach pass pays when it costs less than the pass over x and work that
// a publish at the end makes, 24 bytes an element of x (x and work read, x
// written). Over bands and blocks it streams 4 bytes a row and an entry, so
// the rows and entries may be up to kReachBandWorth times the elements of
// x; over other runs it takes about as long an entry as the publish takes
// an element (measured: 2 ns), so the entries may be as many as those.
// One column is published at the end rather than behind the rows: one copy
// of n doubles costs less than the reach pass over the runs and the many
// short publishes behind it (measured, 1,000,000 rows: AR(1) a tenth to a
// sixth less time in either mode, an MA(2)-like band a fifth less in gather
// mode; with two or three columns, 5 to 15% more). A triangle in gather
// mode is the exception: the reach pass then saves the copy and the search
// for the band, and one column of AR(1) or a lag takes a tenth to a quarter
// less time done in place (in_place.h).
constexpr index_t kReachBandWorth = 4;

// Columns done together in a stretch.
constexpr int kSweepColumns = 8;
// A gather group's weights are gathered lane by lane and serve the panel's
// columns: with fewer than four, the row path is faster (measured: a third
// slower at one column). Scatter bands pay from one column, scatter blocks,
// which save a load and a store of the row read back per entry, from two.
constexpr int kGatherVectorColumns = 4;
constexpr int kScatterVectorColumns = 2;
// The most entries in a band's run or a gather block's, one vector each.
constexpr index_t kMaxRun = 16;
// A band's stretch of fewer rows than kMinBandRows, but for the last rows,
// is done row by row: its edge rows and its setting up cost more than the
// vectors save.
constexpr index_t kMinBandRows = 32;

// A band's stretch is long enough to look for the pattern seldom, and to
// pay seldom for the few rows at its ends that go one by one, and short
// enough that its runs, and its rows of x and work for a panel of columns,
// stay in the second-level cache while the panels take their turns:
// kBandStretch rows where the pass has kSweepColumns columns or more, and
// as many times that as fewer columns make the same bytes (band_stretch()).
// Measured against 1,024 rows for every pass, 1,000,000 rows but where
// given, in scatter mode: one column of AR(1) and of a lag 0.87 and 0.88 of
// the time; 12 columns of AR(1), a second difference and an MA(2)-like
// band 0.91, 0.91 and 0.89; five-entry bands, 200,000 rows of 32 columns
// and 20,000 of 500, 0.88 and 0.81 (0.91 and 0.85 in gather mode). Every
// shape else level. Half as long, those took 3 to 8% longer; four times as
// long, the 32 columns 4 to 7% longer. kRowTile rows are as many runs as
// stay in the first-level cache meanwhile. A stretch is checked kFirstCheck
// rows at a time at first, then twice as many each time.
constexpr index_t kBandStretch = 4096;
// Blocks that follow one another go to each panel in turn kBlocksTogether
// at a time at most, and up to kBandStretch rows (measured, 10 x 10 blocks
// and 16 columns: 0.6 to 0.65 of the time that block by block took).
constexpr index_t kBlocksTogether = 64;
constexpr index_t kRowTile = 64;
// Rows of a tile that are each looked at for a pattern before the looks
// thin out (step_at).
constexpr index_t kFreeLooks = 8;
// A triangular gather done in place walks the rows outside the band that
// the reach pass verified in chunks of kSweepChunk rows: each chunk's bands
// are looked for first to last and then done in the order that the
// triangle needs, so a chunk is as many rows as the pieces it may hold.
// The band itself it walks in chunks of kSweepBandChunk rows, for the same
// reasons as a stretch's length (measured, chunks of kBandStretch rows: a
// one-column lag 1.06 times the time).
constexpr index_t kSweepChunk = 256;
constexpr index_t kSweepBandChunk = 1024;
constexpr index_t kFirstCheck = 8;
// The most rows that the reach pass takes without a look after looks that
// found nothing.
constexpr index_t kMostSkipped = 256;
// A scatter band's cluster of offsets spans at most 1 / kClusterShare of
// its stretch, so that the rows done one entry at a time at either end stay
// few.
constexpr index_t kClusterShare = 4;

// Fewer rows than kShortSpan are copied or cleared row by row: a call of
// memcpy or memset per column costs more. Rows are published at least
// kPublishSpan at a time, and cleared kClearAhead rows ahead of need: a row
// cleared just before its first term makes that term wait for the store.
constexpr index_t kShortSpan = 16;
// Scatter mode publishes kGuessedLag rows behind at first, without the
// reach (measured, one column of 1,000,000 rows: AR(1), an MA(2)-like band
// and five-entry bands a tenth less time than publishing at the end, the
// grid 8% less; ten random rows per run, where the guess soon grows to n,
// 5% more. With the reach known, 8 to 16 columns: AR(1), the MA(2)-like
// band, the grid and 10 x 10 blocks 4 to 10% less time without it, AR(1)
// with two columns a fifth less; five-entry bands level).
constexpr index_t kGuessedLag = 64;
constexpr index_t kPublishSpan = 64;
// Rows below the published front that a scatter path reached go into x
// again at once up to kRepublishSpan of them; more wait for the front.
constexpr index_t kRepublishSpan = 256;
constexpr index_t kClearAhead = 64;
// How far ahead in a column the vector paths ask for rows: 8 cache lines.
// A band sum whose offsets all lie within kNearOffsets rows reads x as one
// stream, which the processor fetches ahead by itself when each group takes
// more than kFewTerms terms (measured, asking anyway: five-entry bands a
// tenth slower, an MA(2)-like band 3%), but not with as few as AR(1)'s two,
// which leave it too little time (measured: 3% faster asking).
constexpr index_t kPrefetchAhead = 64;
constexpr index_t kNearOffsets = 16;
constexpr index_t kFewTerms = 2;
// How far ahead the reach pass asks for the run arrays, in ints: 4 KB.
// Measured against not asking, 1,000,000 rows of one column: AR(1)'s
// profile samples, three runs each, a quarter to a third fewer in the pass
// and 5% fewer in all in gather, 10% in scatter (1 KB to 16 KB ahead cut
// the pass's alike); timed interleaved, six runs, medians: scatter of AR(1)
// and of a lag 0.87 to 0.97 of the time, gather of a lag level and of
// AR(1) 0.96 to 1.10 (1.04 over 100 repetitions).
constexpr index_t kRunsAhead = 1024;
// How far past the next block a run of blocks asks for weights, in
// entries: 4 KB. Asked for only a block ahead, the weights came too late,
// and their loads took the most samples of 10 x 10 blocks (measured
// against that, 100,000 rows of 16 columns, interleaved: 4 x 4 blocks 0.86
// to 0.91 of the time, 10 x 10 0.91 to 0.94; 1.5 K entries ahead the same
// as 512).
constexpr index_t kWeightsAhead = 512;
// Work that is written and never read again, as the rows that a triangle's
// gather or a lower band's scatter write in place, or a gather band's that
// go into x a line behind, goes around the caches a whole line at a time
// from kStreamFrom bytes of it on: a store that misses the cache reads the
// line in first, a third more traffic than the sum needs (measured, a band
// of five entries a line behind against the copy from work, 32 and 500
// columns: 0.90 of the time). Measured in gather mode, against plain
// stores, one run, interleaved: 1,000,000 rows of AR(1), a second
// difference and an MA(2)-like band, 12 columns, 0.72 to 0.83 of the time;
// a one-column lag 0.78 to 0.96, one column of AR(1) 0.91 to 1.08; 14 MB of
// work level, 4.8 MB (50,000 rows of 12 columns, which the caches hold) a
// fifth slower.
constexpr index_t kStreamFrom = index_t{6} << 20;

}  // namespace

#endif
