#pragma once

// The window side of the program: GLUT callbacks that draw currentModel with fixed-function
// OpenGL, a fixed camera on the z axis, a model transform that the mouse turns and scales, and
// the keyboard commands. All of it runs on the one thread of the GLUT event loop.

// View state. main gives windowWidth, windowHeight, the eye, zoom, rotX and rotY their start
// values before the event loop; the rest stays zero until the mouse changes it.
extern int windowWidth;
extern int windowHeight;
extern float eyeX;
extern float eyeY;
extern float eyeZ;
extern float zoom;
extern float rotX;  // degrees
extern float rotY;  // degrees
extern float rotZ;  // degrees; never changed, but part of the model transform
extern double transX;
extern double transY;
extern double transZ;
extern float lastX;  // window pixels of the last press or drag position
extern float lastY;
extern bool mouseDown[3];  // by GLUT button index: left, middle, right

// Light 0 at the eye, renormalised normals, flat shading. Called once, before the event loop.
void setupLighting();

// Callbacks, registered in this order.
void display();
void reshape(int width, int height);
void keyboard(unsigned char key, int x, int y);
void mouse(int button, int state, int x, int y);
void motion(int x, int y);

// Parts of display: the zoom, translation and rotations of the model, and its faces.
void applyModelTransform();
void drawMesh();
