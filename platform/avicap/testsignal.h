// The built-in test signal device: a Bt878-like card with three inputs (Composite-1 colour bars,
// Composite-2 ramps and a checkerboard, S-Video a colour wheel), formats from 160x120 to 768x576
// and the HD sizes 1280x720 and 1920x1080 in RGB24 and YUY2, up to 30 frames per second,
// brightness/contrast/saturation/hue applied to the picture, and an overlay. Every frame carries a
// moving bar, its frame number and the time burnt in as digits, and the frame number once more as a
// row of 32 black/white blocks across the top (most significant bit first), drawn after the picture
// controls so that it always decodes. Like a V4L2 driver it captures into a queue of buffers: a
// reader that comes late still gets every frame, in order, until all buffers are full; frames are
// lost only then. A frame's timestamp is its capture time (frame number × period since Start). Its
// full-height PAL and NTSC formats also come interlaced: each field shows the moving bar where it
// was half a frame period apart, as a camera's fields are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "platform/avicap/videoformat.h"

namespace avicap {

// The capture buffers the test signal device queues.
inline constexpr std::size_t kTestSignalBuffers = 4;

// The sizes the test signal device offers, and whether it takes a size (any standard-definition
// size from 160x120 to 768x576 in steps of 4 by 2, and the two HD sizes).
std::vector<VideoFormat> TestSignalFormats();
bool TestSignalTakesSize(int width, int height);

// Reads the frame number from the block row of a top-down image of a test signal frame; -1
// when the row does not hold a valid code (the top-left guard block is not black/white/black).
std::int64_t DecodeTestFrameNumber(const QImage& image);

// The comment segment of the JPEG picture of a frame in the MJPG format: it names the frame
// number, so that a picture stored as it came can be told from one compressed again.
std::string TestSignalJpegComment(std::int64_t frameNumber);

// Processor time the test signal device has spent in this process making its pictures (drawing
// and, in the MJPG format, compressing them): the work a real card or camera does in its own
// hardware, for measurements that compare the rest.
double TestSignalWorkSeconds();

// Makes the test signal device behave as if it had been unplugged (reads fail as "gone") or
// plugged in again. For fault tests and demonstrations.
void SetTestSignalUnplugged(bool unplugged);

// Renders one frame (top-down, BGR888) of the current state; exposed for tests.
QImage RenderTestSignal(int width, int height, std::int64_t frameNumber, std::int64_t timeMs,
                        FieldOrder fields = FieldOrder::Progressive);

}  // namespace avicap
