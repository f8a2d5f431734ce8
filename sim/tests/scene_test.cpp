// Tests of scene files and the fault timeline of the virtual module.
#include <gtest/gtest.h>

#include <string>

#include "sim/scene.h"

namespace {

TEST(SceneTest, DefaultSceneOpensAndTimelineStartsAndStops) {
  std::string error;
  auto scene = sim::OpenScene("", error, {}, std::make_shared<sim::ManualClock>());
  ASSERT_TRUE(scene) << error;
  scene->Start();
  scene->Start();
  EXPECT_TRUE(scene->Module().Present());
  scene->Stop();
}

TEST(SceneTest, BadLineIsNamed) {
  std::string error;
  auto scene = sim::OpenSceneText("# comment\n\nnonsense here\n", "x.scene", error);
  EXPECT_FALSE(scene);
  EXPECT_EQ(error.rfind("x.scene:3: ", 0), 0u) << error;
}

}  // namespace
