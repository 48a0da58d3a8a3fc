// The engine's frame cache: filled in the background once a section starts,
// and every jump and step back rebuilds the frame the film drew, whatever the
// bound on the cache's memory.

#include "support/Films.h"
#include "support/PlayerDoubles.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace capsule::testing {
namespace CAPSULE_TEST_FILE {

// A film whose every frame differs (a block moving along and a counter strip)
// with a single key frame: reaching frame n means n records without a cache.
Film Busy() {
    Film film;
    film.width = 96;
    film.height = 64;
    film.frames = 240;
    film.paint = [](int i, Bitmap& b) {
        MovingBlock(i, b);
        b.at(i % b.width, b.height - 1) = 0xFF000000u | uint32_t(i * 2654435761u);
    };
    return film;
}

TEST(EngineCache, JumpsAndStepsBackShowTheFramesDrawnWithAnyBound) {
    for (const int64_t bound : {int64_t(256) << 20, int64_t(20000), int64_t(0)}) {
        SCOPED_TRACE(bound);
        TempDir dir;
        SectionSpec spec = PlainSpec(1, true, 0);
        spec.keyInterval = 100000;  // frame 0 is the only key frame
        std::vector<Bitmap> drawn;
        const std::string path = WriteFilm(dir, spec, Busy(), "r", &drawn);
        EngineRig rig;
        rig.open(path);
        // (The bound applies from the next section prepared: play it again.)
        EngineProbe::SetCacheBytes(*rig.engine, bound);
        rig.engine->playSection(0);
        ASSERT_NE(rig.engine->background().cache(), nullptr);
        // The background fill keeps snapshots when the bound allows.
        for (int i = 0; i < 400 && bound > 1000000 && rig.engine->background().cache()->use().snapshots < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (bound > 1000000) {
            EXPECT_GE(rig.engine->background().cache()->use().snapshots, 20);
        }
        EXPECT_LE(rig.engine->background().cache()->use().bytes, bound);

        for (const int32_t n : {201, 17, 239, 120, 0, 64}) {
            rig.engine->goToFrame(n);
            EXPECT_EQ(EngineProbe(*rig.engine).FrameBitmap().pixels, drawn[size_t(n)].pixels) << "jump to " << n;
        }
        rig.engine->goToFrame(150);
        for (int32_t n = 149; n >= 100; --n) {
            ASSERT_EQ(rig.engine->stepBack(), n);
            EXPECT_EQ(EngineProbe(*rig.engine).FrameBitmap().pixels, drawn[size_t(n)].pixels) << "back to " << n;
        }
    }
}

}  // namespace
}  // namespace capsule::testing
