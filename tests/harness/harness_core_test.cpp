// The harness's platform-free part: picture files, text files and the scene's transforms,
// natively and under Wine.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "harness/gl_matrix.h"
#include "harness/ppm.h"
#include "harness/text_files.h"

namespace {

std::string tempPath(const char* name)
{
    return testing::TempDir() + name;
}

TEST(Ppm, WritesAHeaderAndTheBytesAndReadsThemBack)
{
    // Bytes that a text-mode stream would change: line ends and a NUL.
    Picture picture = {3, 2, {0x0A, 0x0D, 0x00, 255, 254, 253, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    std::string path = tempPath("harness_picture.ppm");
    ASSERT_TRUE(writePpm(path, picture));
    std::string header = "P6\n3 2\n255\n";
    EXPECT_EQ(header + std::string(picture.rgb.begin(), picture.rgb.end()), readFile(path));

    Picture back;
    ASSERT_TRUE(readPpm(path, &back));
    EXPECT_EQ(3, back.width);
    EXPECT_EQ(2, back.height);
    EXPECT_EQ(picture.rgb, back.rgb);
    remove(path.c_str());
}

// A frame read four bytes a pixel becomes R, G, B pixel by pixel, from either order, or
// its other order; the unused byte is dropped (or kept) whatever it holds, and a reused
// buffer takes the frame's size.
TEST(Ppm, AFrameReadFourBytesAPixelBecomesRgbOrItsOtherOrder)
{
    ReadPicture frame;
    frame.width = 3;
    frame.height = 1;
    frame.bytes = {1, 2, 3, 0, 0x0A, 0x0D, 0x00, 255, 200, 100, 50, 7};
    const std::vector<uint8_t> reversed = {3, 2, 1, 0x00, 0x0D, 0x0A, 50, 100, 200};
    const std::vector<uint8_t> asRead = {1, 2, 3, 0x0A, 0x0D, 0x00, 200, 100, 50};
    std::vector<uint8_t> out(99, 0xEE);   // a reused buffer, too long
    frame.order = PixelOrder::bgrx;
    rgbOf(frame, &out);
    EXPECT_EQ(reversed, out);
    frame.order = PixelOrder::rgbx;
    rgbOf(frame, &out);
    EXPECT_EQ(asRead, out);
    swapRedAndBlue(frame, &out);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 0, 0x00, 0x0D, 0x0A, 255, 50, 100, 200, 7}), out);
    frame.height = 0;
    rgbOf(frame, &out);
    EXPECT_TRUE(out.empty());
}

TEST(Ppm, ReadsOnlyWholeEightBitColourPictures)
{
    struct Case {
        const char* why;
        std::string bytes;
        bool read;
    } cases[] = {
        {"a 1 x 1 picture, header lines apart", "P6\n1\n1\n255\nabc", true},
        {"grey, not colour", "P5\n1 1\n255\na", false},
        {"16-bit samples", "P6\n1 1\n65535\nabcdef", false},
        {"one byte short", "P6\n1 1\n255\nab", false},
        {"no pixels", "P6\n0 1\n255\n", false},
        {"a header only", "P6\n2 2\n255", false},
        {"empty", "", false},
    };
    std::string path = tempPath("harness_bad.ppm");
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.bytes));
        Picture picture;
        EXPECT_EQ(c.read, readPpm(path, &picture)) << c.why;
    }
    remove(path.c_str());
    Picture none;
    EXPECT_FALSE(readPpm(tempPath("harness_missing.ppm"), &none));
}

TEST(TextFiles, WriteAndReadAWholeFileAsItIs)
{
    std::string path = tempPath("harness_text.bin");
    std::string bytes("one\r\ntwo\0three\n", 15);
    bytes += std::string(10000, 'x');   // past one read's buffer
    ASSERT_TRUE(writeFile(path, bytes));
    EXPECT_EQ(bytes, readFile(path));
    ASSERT_TRUE(writeFile(path, "short"));
    EXPECT_EQ("short", readFile(path)) << "the whole file is replaced";
    remove(path.c_str());
    EXPECT_EQ("", readFile(path)) << "a missing file reads as empty";
}

TEST(TextFiles, LinesLoseTheirLineEnds)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\r\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\rb\n", {"a\rb"}},   // a lone CR is part of the line
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lines, linesOf(c.text)) << testing::PrintToString(c.text);
}

// Where a point lands after a transform: the behaviour the matrices stand for.
void expectPoint(double x, double y, double z, double w, const ClipPoint& p)
{
    EXPECT_NEAR(x, p.x, 1e-12);
    EXPECT_NEAR(y, p.y, 1e-12);
    EXPECT_NEAR(z, p.z, 1e-12);
    EXPECT_NEAR(w, p.w, 1e-12);
}

TEST(GlMatrix, PerspectiveMapsTheFrustumOntoTheUnitCube)
{
    // 90 degrees high, twice as wide as high, from 1 to 3 in front of the eye.
    GlMatrix m = perspectiveMatrix(90, 2, 1, 3);
    ClipPoint nearCorner = transformPoint(m, 2, 1, -1);
    EXPECT_NEAR(1, nearCorner.x / nearCorner.w, 1e-12) << "right edge";
    EXPECT_NEAR(1, nearCorner.y / nearCorner.w, 1e-12) << "top edge";
    EXPECT_NEAR(-1, nearCorner.z / nearCorner.w, 1e-12) << "near plane";
    ClipPoint farCentre = transformPoint(m, 0, 0, -3);
    EXPECT_NEAR(1, farCentre.z / farCentre.w, 1e-12) << "far plane";
    EXPECT_NEAR(3, farCentre.w, 1e-12) << "w is the distance in front of the eye";
}

TEST(GlMatrix, TransformsComposeRightToLeft)
{
    expectPoint(0, 1, 0, 1, transformPoint(rotationAboutZ(90), 1, 0, 0));
    expectPoint(-1, 0, 0, 1, transformPoint(rotationAboutZ(90), 0, 1, 0));
    expectPoint(1, 2, 3, 1, transformPoint(translationMatrix(1, 2, 3), 0, 0, 0));
    expectPoint(4, 5, 6, 1, transformPoint(identityMatrix(), 4, 5, 6));

    // Rotated first, then moved: (1, 0, 0) turns to (0, 1, 0), then goes to (1, 1, 0).
    GlMatrix moveAfterTurn = multiply(translationMatrix(1, 0, 0), rotationAboutZ(90));
    expectPoint(1, 1, 0, 1, transformPoint(moveAfterTurn, 1, 0, 0));
    GlMatrix turnAfterMove = multiply(rotationAboutZ(90), translationMatrix(1, 0, 0));
    expectPoint(0, 2, 0, 1, transformPoint(turnAfterMove, 1, 0, 0));

    // Column-major, as OpenGL holds it: the translation sits in elements 12 to 14.
    GlMatrix t = translationMatrix(7, 8, 9);
    EXPECT_EQ(7, t.m[12]);
    EXPECT_EQ(8, t.m[13]);
    EXPECT_EQ(9, t.m[14]);
}

}  // namespace
