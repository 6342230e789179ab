// The fixed-function transforms the scene asks OpenGL for, computed in doubles: what the
// scene's tests expect to read back, and what the art renderer draws with. Platform-free.
#pragma once

// Column-major, as OpenGL holds it: element (row, column) is m[column * 4 + row].
struct GlMatrix {
    double m[16];
    double at(int row, int column) const { return m[column * 4 + row]; }
};

GlMatrix identityMatrix();

// a * b: b is applied first, as glMultMatrix applies it after what is loaded.
GlMatrix multiply(const GlMatrix& a, const GlMatrix& b);

// gluPerspective(fovyDegrees, aspect, zNear, zFar).
GlMatrix perspectiveMatrix(double fovyDegrees, double aspect, double zNear, double zFar);

// glTranslate(x, y, z); gluLookAt from (x, y, z) straight down -z with +y up is the
// translation by (-x, -y, -z).
GlMatrix translationMatrix(double x, double y, double z);

// glRotate(degrees, 0, 0, 1).
GlMatrix rotationAboutZ(double degrees);

// m * (x, y, z, 1): a point in clip (or eye) coordinates.
struct ClipPoint {
    double x, y, z, w;
};
ClipPoint transformPoint(const GlMatrix& m, double x, double y, double z);
