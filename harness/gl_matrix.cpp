// The scene's transforms, written out as the OpenGL and GLU documentation gives them.
#include "harness/gl_matrix.h"

#include <math.h>

// Builds 4x4 transforms and applies them to points on the CPU. Storage is column-major, with row r
// of column c at m[c * 4 + r], so a translation sits in m[12] to m[14]. Points are column vectors:
// multiply(a, b) applies b first, then a.
static const double pi = 3.14159265358979323846;

GlMatrix identityMatrix()
{
    GlMatrix r = {};
    for (int i = 0; i < 4; ++i)
        r.m[i * 5] = 1;
    return r;
}

GlMatrix multiply(const GlMatrix& a, const GlMatrix& b)
{
    GlMatrix r = {};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                r.m[column * 4 + row] += a.at(row, k) * b.at(k, column);
    return r;
}

GlMatrix perspectiveMatrix(double fovyDegrees, double aspect, double zNear, double zFar)
{
    // Dividing by 360 halves the angle as it converts to radians: 90 degrees gives tan(45°) = 1,
    // so f = 1.
    double f = 1 / tan(fovyDegrees * pi / 360);
    GlMatrix r = {};
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (zFar + zNear) / (zNear - zFar);
    // Puts -z into w. With planes 1 and 8, z = -1 gives -1 / 1 and z = -8 gives 8 / 8, the two
    // ends of the depth range.
    r.m[11] = -1;
    r.m[14] = 2 * zFar * zNear / (zNear - zFar);
    return r;
}

GlMatrix translationMatrix(double x, double y, double z)
{
    GlMatrix r = identityMatrix();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

GlMatrix rotationAboutZ(double degrees)
{
    double radians = degrees * pi / 180;
    GlMatrix r = identityMatrix();
    r.m[0] = cos(radians);
    r.m[1] = sin(radians);
    r.m[4] = -sin(radians);
    r.m[5] = cos(radians);
    return r;
}

ClipPoint transformPoint(const GlMatrix& m, double x, double y, double z)
{
    double in[4] = {x, y, z, 1}, out[4] = {};
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k)
            out[row] += m.at(row, k) * in[k];
    // Still in clip space: the caller divides by w.
    return {out[0], out[1], out[2], out[3]};
}
