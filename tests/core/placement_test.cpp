// Where the window opens when its stored place is on no screen.
#include "window/placement.h"

#include <gtest/gtest.h>

// Compared and printed whole, so a failure shows the rectangle that came out.
static bool operator==(Placement a, Placement b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
static bool operator==(ScreenArea a, ScreenArea b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static void PrintTo(Placement p, std::ostream* out)
{
    *out << p.x << ", " << p.y << ", " << p.width << " x " << p.height;
}
static void PrintTo(ScreenArea a, std::ostream* out)
{
    *out << "(" << a.left << ", " << a.top << ") to (" << a.right << ", " << a.bottom << ")";
}

namespace {

const int32_t largest = INT32_MAX;
const int32_t smallest = INT32_MIN;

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
        SCOPED_TRACE(testing::PrintToString(c.stored));
        EXPECT_EQ(c.covered, coveredArea(c.stored));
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
        SCOPED_TRACE(testing::PrintToString(c.stored));
        EXPECT_EQ(c.placed, placeInside(c.stored, work));
    }
}

TEST(Placement, PlaceInsideAnAreaOffTheOrigin)
{
    // A second monitor left of and above the first.
    const ScreenArea work = {-1280, -200, 0, 824};
    EXPECT_EQ((Placement{-1280, 524, 400, 300}), placeInside({-9000, 2000, 400, 300}, work));
}

}  // namespace
