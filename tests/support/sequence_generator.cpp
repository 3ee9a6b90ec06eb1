/*
 * Renders a textured patch moving along a path of keyframes, together with the boxes that say
 * where it was put. The background and the patch are drawn once from a single seeded generator;
 * each frame then takes its pose from the path, gets the patch blended into a fresh copy of the
 * background, and receives noise from a generator of its own. The order and number of random draws
 * are therefore part of the output: an added, dropped or swapped draw changes the frames.
 */
#include "support/sequence_generator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zorvi_test {
namespace {

constexpr int kTextureSide = 128;

// Every draw is a statement of its own: the order in which a call's arguments are evaluated is
// unspecified, and g++ and clang++ differ, so draws inside one argument list would give each
// compiler other frames. The draws run last value first, the order the sequences were first
// made and measured in.

// A colour with each of B, G and R drawn from its own range [lo, hi).
cv::Scalar drawColour(cv::RNG& rng, cv::Vec2i blue, cv::Vec2i green, cv::Vec2i red) {
    const int r = rng.uniform(red[0], red[1]);
    const int g = rng.uniform(green[0], green[1]);
    const int b = rng.uniform(blue[0], blue[1]);
    return cv::Scalar(b, g, r);
}

// A point in [0, width) x [0, height).
cv::Point drawPoint(cv::RNG& rng, int width, int height) {
    const int y = rng.uniform(0, height);
    const int x = rng.uniform(0, width);
    return cv::Point(x, y);
}

cv::Scalar warmColour(cv::RNG& rng) {
    // Reds, oranges and dark wines: high R, lower G, low B.
    return drawColour(rng, {0, 60}, {0, 140}, {150, 256});
}

cv::Scalar coolColour(cv::RNG& rng) {
    // Blues, teals and greens: low R.
    return drawColour(rng, {80, 256}, {60, 220}, {0, 60});
}

cv::Scalar anyColour(cv::RNG& rng) { return drawColour(rng, {0, 256}, {0, 256}, {0, 256}); }

// Smooth random field: a coarse grid of random values blown up with cubic interpolation.
cv::Mat smoothNoise(cv::Size size, int coarseCells, int lo, int hi, cv::RNG& rng) {
    cv::Mat coarse(coarseCells, coarseCells, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(lo), cv::Scalar::all(hi));
    cv::Mat fine;
    // Cubic interpolation can overshoot, so values a little outside [lo, hi) may appear; 8-bit
    // pixels saturate at 0 and 255.
    cv::resize(coarse, fine, size, 0, 0, cv::INTER_CUBIC);
    return fine;
}

void drawClutter(cv::Mat& image, int count, TargetLook look, cv::RNG& rng) {
    for (int i = 0; i < count; ++i) {
        const cv::Point centre = drawPoint(rng, image.cols, image.rows);
        // The upper bound is exclusive: 320 columns give radii 4 to 25. Below 72 columns the max
        // takes over and leaves 4 or 5, so the range never turns empty.
        const int radius = rng.uniform(4, std::max(6, image.cols / 12));
        const cv::Scalar colour = look == TargetLook::Coloured ? coolColour(rng) : anyColour(rng);
        if (rng.uniform(0, 2) == 0) {
            cv::circle(image, centre, radius, colour, cv::FILLED, cv::LINE_AA);
        } else {
            cv::rectangle(image, cv::Rect(centre.x - radius, centre.y - radius / 2, 2 * radius, radius),
                          colour, cv::FILLED, cv::LINE_AA);
        }
    }
}

cv::Mat makeBackground(const SequenceSpec& spec, cv::RNG& rng) {
    // Returns before any draw, so the same seed gives another target texture here than over the
    // cluttered background.
    if (spec.plainBackground) return cv::Mat(spec.frameSize, CV_8UC3, cv::Scalar::all(128));
    cv::Mat background;
    if (spec.look == TargetLook::Coloured) {
        background = smoothNoise(spec.frameSize, 12, 0, 90, rng);
        // Shifts the coarse values from 0..89 to 90..179 in blue and 60..149 in green while red
        // stays low, which keeps the warm target distinct.
        background += cv::Scalar(90, 60, 0);  // keep the background cool
    } else {
        background = smoothNoise(spec.frameSize, 12, 70, 170, rng);
    }
    drawClutter(background, 60, spec.look, rng);
    // Blurred before any target is pasted, so the softening touches the background alone.
    cv::GaussianBlur(background, background, cv::Size(0, 0), 1.5);
    return background;
}

cv::Mat makeTargetTexture(TargetLook look, cv::RNG& rng) {
    const cv::Size side(kTextureSide, kTextureSide);
    cv::Mat texture;
    if (look == TargetLook::Coloured) {
        texture = cv::Mat(side, CV_8UC3, warmColour(rng));
        for (int i = 0; i < 14; ++i) {
            const cv::Point centre = drawPoint(rng, kTextureSide, kTextureSide);
            const cv::Scalar colour = warmColour(rng);
            const int radius = rng.uniform(6, 28);
            cv::circle(texture, centre, radius, colour, cv::FILLED, cv::LINE_AA);
        }
    } else {
        texture = smoothNoise(side, 8, 0, 256, rng);
        for (int i = 0; i < 16; ++i) {
            const cv::Point a = drawPoint(rng, kTextureSide, kTextureSide);
            const cv::Point b = drawPoint(rng, kTextureSide, kTextureSide);
            const cv::Scalar colour = anyColour(rng);
            // Sixteen rounds give six circles, five rectangles and five lines. Point b is drawn
            // from the generator even for a circle, which does not use it, and only the circle
            // draws a radius, so reordering the cases changes everything drawn after them.
            switch (i % 3) {
                case 0: cv::circle(texture, a, rng.uniform(5, 22), colour, cv::FILLED, cv::LINE_AA); break;
                case 1: cv::rectangle(texture, a, b, colour, cv::FILLED); break;
                default: cv::line(texture, a, b, colour, 5, cv::LINE_AA); break;
            }
        }
        // Comes last so that no shape covers the dark outline; about half its thickness falls
        // outside the texture.
        cv::rectangle(texture, cv::Rect(0, 0, kTextureSide, kTextureSide), cv::Scalar(20, 20, 20), 6);
    }
    return texture;
}

// Holds the first pose before the path begins and the last one after it ends. The path must not be
// empty, which generateSequence checks before calling.
cv::RotatedRect poseAt(const std::vector<Keyframe>& path, int frame) {
    if (frame <= path.front().frame) {
        const Keyframe& k = path.front();
        return cv::RotatedRect(k.centre, k.size, k.angleDeg);
    }
    for (size_t i = 1; i < path.size(); ++i) {
        const Keyframe& a = path[i - 1];
        const Keyframe& b = path[i];
        // The first keyframe at or after the frame closes the segment. Since a.frame < frame <=
        // b.frame here, the divisor is at least 1, even where two keyframes share a frame number.
        // From frame 0 to 10, frame 5 gives t = 0.5, and a centre x going from 100 to 200 becomes
        // 150.
        if (frame <= b.frame) {
            const float t = static_cast<float>(frame - a.frame) / static_cast<float>(b.frame - a.frame);
            const cv::Point2f centre = a.centre + (b.centre - a.centre) * t;
            const cv::Size2f size(a.size.width + (b.size.width - a.size.width) * t,
                                  a.size.height + (b.size.height - a.size.height) * t);
            // The angle is interpolated as a plain number: 350 to 10 turns back through 180 rather
            // than on through 360.
            return cv::RotatedRect(centre, size, a.angleDeg + (b.angleDeg - a.angleDeg) * t);
        }
    }
    const Keyframe& k = path.back();
    return cv::RotatedRect(k.centre, k.size, k.angleDeg);
}

// Pastes the texture, resized to the pose's size and rotated about its centre, into the frame.
void pasteTarget(cv::Mat& frame, const cv::Mat& texture, const cv::RotatedRect& pose) {
    // At least one pixel each way, because resize rejects an empty target size.
    const int w = std::max(1, static_cast<int>(std::lround(pose.size.width)));
    const int h = std::max(1, static_cast<int>(std::lround(pose.size.height)));
    cv::Mat resized;
    cv::resize(texture, resized, cv::Size(w, h), 0, 0, cv::INTER_AREA);

    // Rotation about the patch centre, then a shift that puts that centre on the pose's centre.
    cv::Mat warp = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), pose.angle, 1.0);
    // Column 2 holds the translation. With w = 40 and a pose centre at x = 150 it grows by 130,
    // taking the patch centre from 20 to 150. Fractions of a pixel in the pose are kept.
    warp.at<double>(0, 2) += pose.center.x - w / 2.0;
    warp.at<double>(1, 2) += pose.center.y - h / 2.0;

    cv::Mat warped, alpha;
    cv::warpAffine(resized, warped, warp, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    // A patch of ones sent through the same warp gives the coverage: 1 inside the target, 0
    // outside, fractions along its border.
    cv::warpAffine(cv::Mat(resized.size(), CV_32F, cv::Scalar(1.0f)), alpha, warp, frame.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT);

    cv::Mat frameF, warpedF, alpha3;
    frame.convertTo(frameF, CV_32F);
    warped.convertTo(warpedF, CV_32F);
    // mul works element by element, so the one-channel coverage is repeated for B, G and R.
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, alpha3);
    frameF = frameF.mul(cv::Scalar::all(1.0) - alpha3) + warpedF.mul(alpha3);
    frameF.convertTo(frame, CV_8U);
}

void addNoise(cv::Mat& frame, double sigma, cv::RNG& rng) {
    if (sigma <= 0) return;
    // Signed 16-bit, because noise is negative as often as positive. The sum is clamped only on
    // the way back to 8 bits: 250 + 10 becomes 255, and 3 - 5 becomes 0.
    cv::Mat noise(frame.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    cv::Mat wide;
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(frame, CV_8UC3);
}

}  // namespace

cv::Rect GeneratedSequence::truthRect(size_t frame) const {
    // at() throws std::out_of_range for a frame beyond the sequence. The four values are rounded
    // separately, so the right edge can move: x 10.4 and width 20.4 give 10 + 20 = 30, although
    // the true edge is 30.8.
    const cv::Rect2f& t = truth.at(frame);
    return cv::Rect(static_cast<int>(std::lround(t.x)), static_cast<int>(std::lround(t.y)),
                    static_cast<int>(std::lround(t.width)), static_cast<int>(std::lround(t.height)));
}

GeneratedSequence generateSequence(const SequenceSpec& spec) {
    if (spec.path.empty()) throw std::invalid_argument("generateSequence: empty path");
    if (spec.frameCount <= 0) throw std::invalid_argument("generateSequence: no frames");

    // Neither the path nor the frame count touches this generator, so specs that differ only in
    // those share background and texture.
    cv::RNG rng(spec.seed);
    const cv::Mat background = makeBackground(spec, rng);
    const cv::Mat texture = makeTargetTexture(spec.look, rng);

    GeneratedSequence out;
    for (int f = 0; f < spec.frameCount; ++f) {
        const cv::RotatedRect pose = poseAt(spec.path, f);
        // The range is half-open: 10 and 11 hide frame 10 alone, and the default -1 and -1 hide
        // nothing.
        const bool visible = !(f >= spec.hiddenFrom && f < spec.hiddenTo);

        // Copying a cv::Mat shares its pixels; without the clone each pasted target would stay in
        // the background of later frames.
        cv::Mat frame = background.clone();
        if (visible) pasteTarget(frame, texture, pose);
        // Seeded from the spec's seed and the frame index (seed 1 gives 7920 for frame 0, 7921 for
        // frame 1), so a frame's noise does not depend on how many frames come before or after it.
        cv::RNG frameRng(spec.seed * 7919u + static_cast<unsigned>(f) + 1u);
        addNoise(frame, spec.noiseSigma, frameRng);
        // Done last, so a gray frame is the finished colour frame converted, noise included.
        if (spec.gray) cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);

        out.frames.push_back(frame);
        // Pose and box are recorded for hidden frames too; only visible tells them apart. The box
        // leaves the angle out.
        out.rotated.push_back(pose);
        out.truth.emplace_back(pose.center.x - pose.size.width / 2.0f, pose.center.y - pose.size.height / 2.0f,
                               pose.size.width, pose.size.height);
        out.visible.push_back(visible);
    }
    return out;
}

// Goes right and down, then turns back left while still going down. For 60 frames of 320x240 the
// centre is at (96, 84) in frame 0, (217.6, 120) in frame 29 and (128, 156) in frame 59.
std::vector<Keyframe> translationPath(cv::Size frame, int frameCount, cv::Size2f targetSize) {
    const float W = static_cast<float>(frame.width), H = static_cast<float>(frame.height);
    const int last = frameCount - 1;
    return {{0, {0.30f * W, 0.35f * H}, targetSize},
            {last / 2, {0.68f * W, 0.50f * H}, targetSize},
            {last, {0.40f * W, 0.65f * H}, targetSize}};
}

std::vector<Keyframe> scalingPath(cv::Size frame, int frameCount, cv::Size2f targetSize, float endScale) {
    const float W = static_cast<float>(frame.width), H = static_cast<float>(frame.height);
    // Both sides take the same factor, so the aspect ratio holds: 40x30 with endScale 1.5 ends at
    // 60x45.
    const cv::Size2f endSize(targetSize.width * endScale, targetSize.height * endScale);
    return {{0, {0.45f * W, 0.45f * H}, targetSize}, {frameCount - 1, {0.55f * W, 0.52f * H}, endSize}};
}

std::vector<Keyframe> partialExitPath(cv::Size frame, int frameCount, cv::Size2f targetSize) {
    const float W = static_cast<float>(frame.width), H = static_cast<float>(frame.height);
    const int last = frameCount - 1;
    // Out to the right edge until half the target is outside, then back in.
    return {{0, {0.60f * W, 0.50f * H}, targetSize},
            {last / 2, {W, 0.525f * H}, targetSize},
            {last, {0.65f * W, 0.55f * H}, targetSize}};
}

// The size stays constant, so the truth box keeps its shape while the drawn target turns and
// drifts by 4% of the width.
std::vector<Keyframe> rotationPath(cv::Size frame, int frameCount, cv::Size2f targetSize, float endAngleDeg) {
    const float W = static_cast<float>(frame.width), H = static_cast<float>(frame.height);
    return {{0, {0.48f * W, 0.50f * H}, targetSize, 0.0f},
            {frameCount - 1, {0.52f * W, 0.50f * H}, targetSize, endAngleDeg}};
}

// The path should be built for the same 60 frames. If it ends earlier, the target rests at its
// last pose; a caller that lowers frameCount afterwards cuts the path short.
SequenceSpec specWith(std::vector<Keyframe> path, bool gray) {
    SequenceSpec spec;
    spec.frameSize = {320, 240};
    spec.frameCount = 60;
    spec.path = std::move(path);
    spec.gray = gray;
    return spec;
}

}  // namespace zorvi_test
