// The scene as OpenGL holds it after init, and the frames render draws, read back from
// the GL state and from the pixels presented in the window.
#include "tests/dll/test_host.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>

#include "frames/frame_model.h"
#include "tests/core/spectrum_fixture.h"

namespace {

const double pi = 3.14159265358979323846;

typedef double Matrix[16];   // column-major, as OpenGL holds it

void multiply(const Matrix a, const Matrix b, Matrix out)
{
    Matrix product;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    memcpy(out, product, sizeof product);
}

void identity(Matrix m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1 : 0;
}

// The camera at (0, 0, 2) looking at the origin is a translation by -2 along z.
void camera(Matrix m)
{
    identity(m);
    m[14] = -2;
}

void rotationAboutZ(double degrees, Matrix m)
{
    double radians = degrees * pi / 180;
    identity(m);
    m[0] = cos(radians);
    m[1] = sin(radians);
    m[4] = -sin(radians);
    m[5] = cos(radians);
}

void perspective(double fovyDegrees, double aspect, double zNear, double zFar, Matrix m)
{
    double f = 1 / tan(fovyDegrees * pi / 360);
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
}

void expectMatrix(GLenum which, const Matrix expected, const char* what)
{
    GLfloat actual[16];
    glGetFloatv(which, actual);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-5) << what << ", element " << i;
}

int channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }
int brightness(uint32_t pixel) { return channel(pixel, 16) + channel(pixel, 8) + channel(pixel, 0); }
int toByte(float component) { return (int)lround(fmin(fmax(component, 0.0f), 1.0f) * 255); }

class Scene : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_EQ(0, plugin.module->init(plugin.module));
        window = visWindow();
        ASSERT_TRUE(window);
    }
    void TearDown() override
    {
        if (window)
            plugin.module->quit(plugin.module);
        PluginTest::TearDown();
    }

    // Writes the spectrum into the module as the host does, renders, and mirrors the frame
    // in a model of our own, so the expected plan comes from the same state.
    FramePlan render(const Spectrum& spectrum)
    {
        memcpy(plugin.module->spectrum[0], spectrum.bytes, sizeof spectrum.bytes);
        EXPECT_EQ(0, plugin.module->render(plugin.module));
        return computeFrame(&shadow, spectrum.bytes);
    }

    HWND window = NULL;
    FrameState shadow = {0.0f, 0};
};

TEST_F(Scene, InitSetsProjectionCameraAndBlending)
{
    RECT client;
    GetClientRect(window, &client);
    ASSERT_GT(client.bottom, 0);

    Matrix expected;
    perspective(35, (double)client.right / client.bottom, 1, 8, expected);
    expectMatrix(GL_PROJECTION_MATRIX, expected, "projection");
    // The camera is kept for the frames; what is loaded now is the (identity) model matrix.
    identity(expected);
    expectMatrix(GL_MODELVIEW_MATRIX, expected, "model-view");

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

TEST_F(Scene, FramesDrawThePlanOverTheSteppingTint)
{
    Matrix view, product, turn;
    camera(view);

    // Silence: white background, and the quads add nothing visible to white.
    FramePlan plan = render(Spectrum{});
    double total = 0;
    for (const QuadPlan& quad : plan.quads)
        total += quad.rotation;
    EXPECT_DOUBLE_EQ(3, total) << "turned by 1, 2 and 3 degrees";
    rotationAboutZ(total, turn);
    multiply(view, turn, product);
    expectMatrix(GL_MODELVIEW_MATRIX, product, "model-view after a silent frame");
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(1.0f, clear[0]);
    EXPECT_EQ(1.0f, clear[1]);
    EXPECT_EQ(1.0f, clear[2]);
    EXPECT_EQ(0.0f, clear[3]);
    ClientPixels pixels = captureClient(window);
    for (size_t i = 0; i < pixels.pixels.size(); ++i)
        ASSERT_EQ(0xFFFFFFu, pixels.pixels[i]) << "pixel " << i << " of a silent frame";

    // A moderate level: the tint steps red, green, blue (the silent frame was blue) and the
    // quads are brighter than the background where they are.
    const Spectrum moderate = sampledBinsAt(1);
    const int dominant[3] = {0, 16, 8};   // shift of the strongest channel, by phase
    for (int frame = 0; frame < 3; ++frame) {
        int phase = shadow.colourPhase;
        plan = render(moderate);
        SCOPED_TRACE(testing::Message() << "moderate frame " << frame + 1 << ", phase " << phase);

        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_EQ(plan.clearColour.red, clear[0]);
        EXPECT_EQ(plan.clearColour.green, clear[1]);
        EXPECT_EQ(plan.clearColour.blue, clear[2]);

        // The rotations accumulate over the three quads, starting again every frame.
        identity(product);
        multiply(product, view, product);
        double quadTwoAngle = 0;
        for (int q = 0; q < 3; ++q) {
            rotationAboutZ(plan.quads[q].rotation, turn);
            multiply(product, turn, product);
            if (q < 2)
                quadTwoAngle += plan.quads[q].rotation;
        }
        expectMatrix(GL_MODELVIEW_MATRIX, product, "model-view after the frame");

        pixels = captureClient(window);
        uint32_t corner = pixels.at(1, 1);
        for (int shift : {16, 8, 0}) {
            float component = shift == 16 ? plan.clearColour.red
                            : shift == 8  ? plan.clearColour.green
                                          : plan.clearColour.blue;
            EXPECT_NEAR(toByte(component), channel(corner, shift), 2) << "corner channel " << shift;
            if (shift != dominant[phase]) {
                EXPECT_LT(channel(corner, shift) + 40, channel(corner, dominant[phase]));
            }
        }

        // Quad 2's centre (0.5, -1/3), turned by the first two rotations and projected.
        Matrix projection;
        RECT client;
        GetClientRect(window, &client);
        perspective(35, (double)client.right / client.bottom, 1, 8, projection);
        double a = quadTwoAngle * pi / 180;
        double x = 0.5 * cos(a) + (1.0 / 3) * sin(a), y = 0.5 * sin(a) - (1.0 / 3) * cos(a);
        double zEye = plan.quads[1].vertices[0].z - 2;
        double ndcX = projection[0] * x / -zEye, ndcY = projection[5] * y / -zEye;
        int px = (int)((ndcX + 1) / 2 * client.right);
        int py = client.bottom - 1 - (int)((ndcY + 1) / 2 * client.bottom);
        EXPECT_GT(brightness(pixels.at(px, py)), brightness(corner) + 30)
            << "at " << px << ", " << py << std::hex << ": " << pixels.at(px, py) << " over " << corner;
    }

    // Loud: all three quads pass the near plane; only the background remains, and OpenGL
    // holds its negative components as 0.
    plan = render(sampledBinsAt(10));
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(0.0f, clear[0]);
    EXPECT_EQ(0.0f, clear[1]);
    EXPECT_EQ(0.0f, clear[2]);
    pixels = captureClient(window);
    for (size_t i = 0; i < pixels.pixels.size(); ++i)
        ASSERT_EQ(0u, pixels.pixels[i]) << "pixel " << i << " of a loud frame";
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
    render(sampledBinsAt(1));
    render(sampledBinsAt(1));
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
