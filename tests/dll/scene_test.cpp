// The scene as OpenGL holds it after init, and the frames render draws, read back from
// the GL state and from the pixels presented in the window.
#include "tests/dll/test_host.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>

#include "harness/gl_matrix.h"

namespace {

// gluLookAt from (0, 0, 2) at the origin, +y up: a translation by -2 along z.
const GlMatrix camera = translationMatrix(0, 0, -2);

void expectMatrix(GLenum which, const GlMatrix& expected, const char* what)
{
    GLfloat actual[16];
    glGetFloatv(which, actual);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m[i], actual[i], 1e-5) << what << ", element " << i;
}

int channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }
int brightness(uint32_t pixel) { return channel(pixel, 16) + channel(pixel, 8) + channel(pixel, 0); }
int toByte(float component) { return (int)lround(fmin(fmax(component, 0.0f), 1.0f) * 255); }

class Scene : public StartedPluginTest {
protected:

    // Writes the spectrum into the module as the host does and renders one frame.
    void render(uint8_t sampledBins)
    {
        setSampledBins(plugin.module, sampledBins);
        EXPECT_EQ(0, plugin.module->render(plugin.module));
    }

};

TEST_F(Scene, InitSetsProjectionCameraAndBlending)
{
    RECT client;
    GetClientRect(window, &client);
    ASSERT_GT(client.bottom, 0);

    expectMatrix(GL_PROJECTION_MATRIX,
                 perspectiveMatrix(35, (double)client.right / client.bottom, 1, 8), "projection");
    // The camera is kept for the frames; what is loaded now is the (identity) model matrix.
    expectMatrix(GL_MODELVIEW_MATRIX, identityMatrix(), "model-view");

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    GLint source = 0, destination = 0, depthFunction = 0, alphaFunction = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphaFunction);
    EXPECT_EQ(GL_SRC_ALPHA, source);
    EXPECT_EQ(GL_DST_ALPHA, destination);
    EXPECT_EQ(GL_LESS, depthFunction);
    EXPECT_EQ(GL_ALWAYS, alphaFunction);

    GLfloat lineWidth = 0;
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    EXPECT_FLOAT_EQ(1.01f, lineWidth);

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(0, viewport[0]);
    EXPECT_EQ(0, viewport[1]);
    EXPECT_EQ(client.right, viewport[2]);
    EXPECT_EQ(client.bottom, viewport[3]);
}

// The frames from the initial state, as the behaviour gives them. The angle steps by 1 each
// frame and by the level L after each quad; the quads' rotations accumulate, starting again
// from the camera every frame. The background is (1 - 3L, 1 - 3L, 1 - L) with the large
// component stepping blue, red, green; OpenGL holds negative components as 0. At a level
// of 3/19 (every sampled bin at 1) the quads are on screen; at 30/19 all three have passed
// the near plane.
struct FrameCase {
    const char* what;
    uint8_t sampledBins;
    float clear[3];        // red, green, blue
    int dominant;          // shift of the background's strongest channel; -1: none
    double rotations[3];   // each quad's, in degrees
};

const FrameCase frameCases[] = {
    {"silence: white", 0, {1, 1, 1}, -1, {1, 1, 1}},
    {"moderate: red", 1, {0.842105f, 0.526316f, 0.526316f}, 16, {2.157895, 2.315789, 2.473684}},
    {"moderate: green", 1, {0.526316f, 0.842105f, 0.526316f}, 8, {3.631579, 3.789474, 3.947368}},
    {"moderate: blue", 1, {0.526316f, 0.526316f, 0.842105f}, 0, {5.105263, 5.263158, 5.421053}},
    {"loud: black", 10, {0, 0, 0}, -1, {8.0, 9.578947, 11.157895}},
};

// Quad 2's centre at the moderate level: between x 0 and 1, y 1/6 and -5/6, at the depth
// 0.5 + 1.5 L - 1.5.
const double quadTwoCentre[3] = {0.5, -1.0 / 3, -0.763158};

TEST_F(Scene, FramesDrawThePlanOverTheSteppingTint)
{
    RECT client;
    GetClientRect(window, &client);
    GlMatrix projection = perspectiveMatrix(35, (double)client.right / client.bottom, 1, 8);

    for (const FrameCase& frame : frameCases) {
        SCOPED_TRACE(frame.what);
        render(frame.sampledBins);

        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(frame.clear[k], clear[k], 1e-6) << "clear colour component " << k;
        EXPECT_EQ(0.0f, clear[3]);

        GlMatrix modelView = camera, quadTwo = camera;
        for (int q = 0; q < 3; ++q) {
            modelView = multiply(modelView, rotationAboutZ(frame.rotations[q]));
            if (q < 2)
                quadTwo = modelView;
        }
        expectMatrix(GL_MODELVIEW_MATRIX, modelView, "model-view after the frame");

        ClientPixels pixels = captureClient(window);
        ASSERT_EQ(client.right, pixels.width);
        if (frame.dominant < 0) {
            // Nothing visible over the background: the quads add nothing to white, and
            // past the near plane nothing of them is drawn.
            uint32_t only = (uint32_t)toByte(frame.clear[0]) << 16 | toByte(frame.clear[1]) << 8 |
                            toByte(frame.clear[2]);
            for (size_t i = 0; i < pixels.pixels.size(); ++i)
                ASSERT_EQ(only, pixels.pixels[i]) << "pixel " << i;
            continue;
        }

        uint32_t corner = pixels.at(1, 1);
        for (int k = 0, shift = 16; k < 3; ++k, shift -= 8) {
            EXPECT_NEAR(toByte(frame.clear[k]), channel(corner, shift), 2) << "corner channel " << shift;
            if (shift != frame.dominant) {
                EXPECT_LT(channel(corner, shift) + 40, channel(corner, frame.dominant));
            }
        }

        // Quad 2's centre, turned by the first two rotations and projected, is brighter.
        ClipPoint centre = transformPoint(multiply(projection, quadTwo), quadTwoCentre[0],
                                          quadTwoCentre[1], quadTwoCentre[2]);
        int px = (int)((centre.x / centre.w + 1) / 2 * client.right);
        int py = client.bottom - 1 - (int)((centre.y / centre.w + 1) / 2 * client.bottom);
        EXPECT_GT(brightness(pixels.at(px, py)), brightness(corner) + 30)
            << "at " << px << ", " << py << std::hex << ": " << pixels.at(px, py) << " over " << corner;
    }
}

TEST_F(Scene, ResizeFollowsTheViewportAndRemembersTheSizeNotThePlace)
{
    GLfloat projectionBefore[16], projectionAfter[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projectionBefore);

    SetWindowPos(window, NULL, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    EXPECT_EQ(400, outer.right - outer.left);
    EXPECT_EQ(300, outer.bottom - outer.top);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(client.right, viewport[2]);
    EXPECT_EQ(client.bottom, viewport[3]);
    glGetFloatv(GL_PROJECTION_MATRIX, projectionAfter);
    EXPECT_EQ(0, memcmp(projectionBefore, projectionAfter, sizeof projectionAfter))
        << "the projection is not recomputed: the picture stretches";

    // Frames fill the resized window. Wine resizes its GL drawable at the first buffer
    // swap after a resize, so the frame after that one is the first drawn at the new size.
    render(1);
    render(1);
    ClientPixels pixels = captureClient(window);
    EXPECT_NE(0xFFFFFFu, pixels.at(client.right - 2, client.bottom - 2));

    SetWindowPos(window, NULL, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(window, &outer);
    EXPECT_EQ(200, outer.left);

    plugin.module->quit(plugin.module);
    window = NULL;
    EXPECT_EQ("[Huewhirl Build 3]\r\nscreen_x=50\r\nscreen_y=50\r\nscreen_w=400\r\nscreen_h=300\r\n",
              readFile(ini));
}

}  // namespace
