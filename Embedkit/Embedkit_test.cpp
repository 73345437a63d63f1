#include "Embedkit.h"
#include "EmbedkitEngine.h"
#include <gtest/gtest.h>
TEST(Embedkit, Stub) { EXPECT_EQ(Embedkit_Length(), 128); }
