// The simulated detector's frame making, which the simulator does on its one loop thread between
// answering mailboxes: a raw frame of the default size has to take less than the interval of
// the fastest stream people run, 50 frames/s.
#include "rig.h"

#include "davrel/image_event.h"
#include "detector/frame_model.h"

#include <chrono>
#include <vector>

namespace bench {

void RunFrameFigures(Rig& rig, std::vector<Figure>& figures)
{
    Figure f{"frame making: raw 2048 x 1024 frame, both images", "the 20 ms of 50 frames/s",
             "ms"};
    model::FrameSettings settings;
    settings.dim1 = 2048;
    settings.dim2 = 1024;
    settings.raw = true;
    settings.seed = 1;
    std::vector<uint8_t> data(model::ImageEventBytes(settings.dim1, settings.dim2));
    model::FrameModel frames;
    frames.Write(data.data(), settings, 0);  // the per-pixel maps, made once per configuration
    for (uint32_t frame = 1, n = uint32_t(rig.Pick(200, 10)); frame <= n; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        frames.Write(data.data(), settings, frame);
        f.product.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        f.baseline.push_back(20.0);
    }
    figures.push_back(f);
}

}  // namespace bench
