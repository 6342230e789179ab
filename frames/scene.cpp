// Draws the frame model's plan with OpenGL 1.1: set-up once per context, one frame per call.
#include "frames/scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "frames/frame_model.h"

struct SceneMatrices {
    GLfloat viewMatrix[16];    // the camera, column-major
    GLfloat modelMatrix[16];   // identity; every frame still multiplies it in
};

static SceneMatrices sceneMatrices;
static FrameState frameState = {0.0f, 0};   // carried across windows: never reset

void initScene(int32_t clientWidth, int32_t clientHeight)
{
    // Projection: computed only here, so a resized window stretches the picture.
    // A window with no client height would divide by zero; treat it as one pixel tall.
    int32_t height = clientHeight > 0 ? clientHeight : 1;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(35.0, (double)clientWidth / height, 1.0, 8.0);

    // Camera at z = 2 looking at the origin, +y up.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, 2, 0, 0, 0, 0, 1, 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, sceneMatrices.viewMatrix);
    glLoadIdentity();
    glGetFloatv(GL_MODELVIEW_MATRIX, sceneMatrices.modelMatrix);

    // With no alpha planes destination alpha reads as 1: each quad adds its colour,
    // weighted by its own alpha, onto what is drawn already.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glLineWidth(1.01f);
    glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA);
}

void resizeViewport(int32_t width, int32_t height)
{
    glViewport(0, 0, width, height);
}

static void drawQuad(const QuadPlan& quad)
{
    // No push or pop: the rotations accumulate over the three quads of a frame.
    glRotatef(quad.rotation, 0, 0, 1);
    glBegin(GL_QUADS);
    for (const Vertex& vertex : quad.vertices) {
        glColor4f(vertex.colour.red, vertex.colour.green, vertex.colour.blue, vertex.colour.alpha);
        glVertex3d(vertex.x, vertex.y, vertex.z);
    }
    glEnd();
}

void drawFrame(const uint8_t* spectrum, HDC deviceContext)
{
    FramePlan plan = computeFrame(&frameState, spectrum);

    const Colour& clear = plan.clearColour;
    glClearColor(clear.red, clear.green, clear.blue, clear.alpha);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glLoadIdentity();
    glMultMatrixf(sceneMatrices.viewMatrix);
    glMultMatrixf(sceneMatrices.modelMatrix);
    for (const QuadPlan& quad : plan.quads)
        drawQuad(quad);

    SwapBuffers(deviceContext);
}
