// Where the window opens when its stored place is on no screen.
#include "window/placement.h"

#include <gtest/gtest.h>

namespace {

const int32_t largest = INT32_MAX;
const int32_t smallest = INT32_MIN;

testing::Message describe(Placement stored)
{
    return testing::Message() << stored.x << ", " << stored.y << ", " << stored.width << " x "
                              << stored.height;
}

TEST(Placement, CoveredAreaNeverWrapsRound)
{
    struct Case {
        Placement stored;
        ScreenArea covered;
    } cases[] = {
        {{50, 50, 320, 240}, {50, 50, 370, 290}},
        {{-10, -20, 100, 50}, {-10, -20, 90, 30}},
        {{largest, largest, 320, 240}, {largest, largest, largest, largest}},
        {{largest - 100, 0, 320, 240}, {largest - 100, 0, largest, 240}},
        {{50, 50, largest, largest}, {50, 50, largest, largest}},
        {{smallest, smallest, 320, 240}, {smallest, smallest, smallest + 320, smallest + 240}},
        // An empty or negative size still covers the pixel at its corner.
        {{50, 60, 0, 0}, {50, 60, 51, 61}},
        {{50, 60, -5, -7}, {50, 60, 51, 61}},
    };
    for (const Case& c : cases) {
        ScreenArea got = coveredArea(c.stored);
        SCOPED_TRACE(describe(c.stored));
        EXPECT_EQ(c.covered.left, got.left);
        EXPECT_EQ(c.covered.top, got.top);
        EXPECT_EQ(c.covered.right, got.right);
        EXPECT_EQ(c.covered.bottom, got.bottom);
    }
}

TEST(Placement, PlaceInsideKeepsTheSizeAndMovesOnlyAsFarAsNeeded)
{
    const ScreenArea work = {0, 0, 1024, 738};   // a screen less a task bar
    struct Case {
        Placement stored;
        Placement placed;
    } cases[] = {
        {{50, 50, 320, 240}, {50, 50, 320, 240}},                 // inside already
        {{3000, 100, 320, 240}, {704, 100, 320, 240}},            // right of the screen
        {{100, -900, 320, 240}, {100, 0, 320, 240}},              // above it
        {{-5000, 5000, 320, 240}, {0, 498, 320, 240}},            // down and to the left
        {{largest, largest, 320, 240}, {704, 498, 320, 240}},     // at the largest coordinate
        {{smallest, smallest, 320, 240}, {0, 0, 320, 240}},
        {{3000, 3000, 2000, 1000}, {0, 0, 1024, 738}},            // larger: reduced to fit
        {{3000, 3000, largest, largest}, {0, 0, 1024, 738}},
        {{3000, 100, 0, -4}, {1024, 100, 0, 0}},                  // no size: none invented
    };
    for (const Case& c : cases) {
        Placement got = placeInside(c.stored, work);
        SCOPED_TRACE(describe(c.stored));
        EXPECT_EQ(c.placed.x, got.x);
        EXPECT_EQ(c.placed.y, got.y);
        EXPECT_EQ(c.placed.width, got.width);
        EXPECT_EQ(c.placed.height, got.height);
    }
}

TEST(Placement, PlaceInsideAnAreaOffTheOrigin)
{
    // A second monitor left of and above the first.
    const ScreenArea work = {-1280, -200, 0, 824};
    Placement got = placeInside({-9000, 2000, 400, 300}, work);
    EXPECT_EQ(-1280, got.x);
    EXPECT_EQ(524, got.y);
    EXPECT_EQ(400, got.width);
    EXPECT_EQ(300, got.height);
}

}  // namespace
