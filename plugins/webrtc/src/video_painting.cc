/*
 * Draws video frames with OpenGL and decides whether that is allowed at all. prepare() builds the
 * program, texture and vertex buffer in the shader dialect of the given context; paint() uploads a
 * frame when its pixels are new and draws it as one textured rectangle; release() deletes the
 * objects and resets the fields, after which prepare() can start again. Until prepare() has
 * succeeded, paint() just clears the area. The permission comes from a process-wide override when
 * one is set, otherwise from the engine switch.
 */
#include "video_painting.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "tessaron/engine/switches.h"

namespace tessaron::webrtc {

namespace {

// A local static is built on first use, so callers do not depend on the order in which globals are
// initialised.
std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read and written under overrideMutex(); nullopt means that the engine switch decides.
std::optional<bool>& allowedOverride() {
  static std::optional<bool> value;
  return value;
}

// Frames are Cairo RGB24: native-endian 0xXXRRGGBB words, uploaded as plain bytes.
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
constexpr const char* kSwizzle = "bgr";
#else
// Here the bytes lie as X, R, G, B and are sampled as r, g, b, a, so the colour sits in g, b and
// a. Little-endian machines store B, G, R, X, hence "bgr" above.
constexpr const char* kSwizzle = "gba";
#endif

// The parts that differ between GLSL versions, pasted by prepare() into one pair of shader texts.
// fragmentOut is empty where the language has gl_FragColor built in.
struct ShaderDialect {
  std::string header;
  std::string in;
  std::string vertexOut;
  std::string fragmentIn;
  std::string fragmentOut;
  std::string colour;
  std::string texture;
};

// GTK 3 gives a core profile (3.2 or later) normally, a legacy one when asked to, or OpenGL ES.
ShaderDialect dialectFor(GdkGLContext* context) {
  if (gdk_gl_context_get_use_es(context)) {
    // Fragment shaders in OpenGL ES have no default float precision, so the header sets one;
    // without it `uv` would not compile.
    return {
        "#version 100\nprecision mediump float;\n", "attribute", "varying", "varying", "", "gl_FragColor", "texture2D"};
  }
  if (gdk_gl_context_is_legacy(context)) {
    return {"#version 110\n", "attribute", "varying", "varying", "", "gl_FragColor", "texture2D"};
  }
  return {"#version 150\n", "in", "out", "in", "out vec4 fragColour;\n", "fragColour", "texture"};
}

// Returns 0 on failure, which is never a shader's name, with the driver's log in *error, cut to
// 511 characters.
unsigned compile(GLenum kind, const std::string& source, std::string* error) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[512] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  *error = std::string("shader: ") + log;
  glDeleteShader(shader);
  return 0;
}

}  // namespace

bool gpuVideoRendererAllowed() {
  {
    std::lock_guard lock(overrideMutex());
    if (allowedOverride()) return *allowedOverride();
  }
  return !engine::EngineSwitches::shared().has(engine::kDisableGpuVideoRendererSwitch);
}

void overrideGpuVideoRendererAllowed(std::optional<bool> allowed) {
  std::lock_guard lock(overrideMutex());
  allowedOverride() = allowed;
}

bool GlVideoPainter::prepare(GdkGLContext* context, std::string* error) {
  // program_ is set only after a successful link, so a failed attempt is tried again on the next
  // call.
  if (program_) return true;
  const ShaderDialect d = dialectFor(context);
  const std::string vertexSource = d.header + d.in + " vec2 position;\n" + d.in + " vec2 texcoord;\n" + d.vertexOut +
                                   " vec2 uv;\n"
                                   "void main() { uv = texcoord; gl_Position = vec4(position, 0.0, 1.0); }\n";
  const std::string fragmentSource = d.header + d.fragmentIn + " vec2 uv;\n" + d.fragmentOut +
                                     "uniform sampler2D frame;\n"
                                     "void main() { " +
                                     d.colour + " = vec4(" + d.texture + "(frame, uv)." + kSwizzle + ", 1.0); }\n";
  GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource, error);
  if (!vertex) return false;
  GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
  if (!fragment) {
    glDeleteShader(vertex);
    return false;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // Bound before linking, since a later binding has no effect until the next link. paint() relies
  // on 0 and 1 without looking them up.
  glBindAttribLocation(program, 0, "position");
  glBindAttribLocation(program, 1, "texcoord");
  glLinkProgram(program);
  // Shaders still attached are only marked here and go away with the program, so deleting them now
  // covers both outcomes of the link.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[512] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    *error = std::string("program: ") + log;
    glDeleteProgram(program);
    return false;
  }
  program_ = program;
  samplerLocation_ = glGetUniformLocation(program_, "frame");
  // Core profiles draw nothing without a vertex array object.
  if (epoxy_gl_version() >= 30) glGenVertexArrays(1, &vertexArray_);
  glGenBuffers(1, &buffer_);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Clamping stops linear filtering from blending in the opposite edge, and OpenGL ES 2 needs it
  // for sizes that are not powers of two.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void GlVideoPainter::paint(const engine::VideoFrame& frame, const engine::VideoPlacement& placement, double areaWidth,
                           double areaHeight, VideoFilterQuality quality) {
  // Transparent outside the picture, as the Cairo path leaves its background alone.
  glClearColor(0, 0, 0, 0);
  // Cleared before the checks, so a missing or invalid frame leaves an empty area and not the
  // previous picture.
  glClear(GL_COLOR_BUFFER_BIT);
  if (!program_ || !frame.isValid() || areaWidth <= 0 || areaHeight <= 0 || placement.scale <= 0) return;

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Comparing pointers is enough because uploaded_ shares ownership: the converter's pool cannot
  // reuse that buffer for another picture while it is remembered here.
  if (frame.pixels != uploaded_) {
    // RGB24 rows are exactly width * 4 bytes, so no row length is needed (OpenGL ES 2 has none).
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (frame.width != textureWidth_ || frame.height != textureHeight_) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   frame.pixels->data());
      textureWidth_ = frame.width;
      textureHeight_ = frame.height;
    } else {
      // Same size as before: the texture keeps its storage and just its contents are replaced.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      frame.pixels->data());
    }
    uploaded_ = frame.pixels;
    ++uploads_;
  }
  // Low is Cairo's fast filter (nearest), medium its bilinear one.
  const GLint filter = quality == VideoFilterQuality::kLow ? GL_NEAREST : GL_LINEAR;
  // Needed before the first draw: the default minifying filter expects mipmaps, and this texture
  // has none.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

  // Widget coordinates (y down) to clip space (y up); the viewport clips a covering picture.
  const float left = static_cast<float>(2 * placement.x / areaWidth - 1);
  const float right = static_cast<float>(2 * (placement.x + placement.width) / areaWidth - 1);
  const float top = static_cast<float>(1 - 2 * placement.y / areaHeight);
  const float bottom = static_cast<float>(1 - 2 * (placement.y + placement.height) / areaHeight);
  // The frame's corners clockwise from its top-left; turning the picture clockwise by q quarter turns
  // puts corner (i - q) mod 4 at the screen's corner i; the mirror then swaps left and right.
  static const float corners[4][2] = {{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}};
  const int topLeft = placement.mirrored ? 1 : 0;
  const int topRight = placement.mirrored ? 0 : 1;
  const int bottomRight = placement.mirrored ? 3 : 2;
  const int bottomLeft = placement.mirrored ? 2 : 3;
  // The + 4 is there because % keeps the sign in C++. With one quarter turn and no mirror, the
  // screen's top-left gives (0 - 1) % 4 + 4 = 3, the frame's bottom-left, which is where a
  // clockwise turn takes it.
  const auto source = [&](int screenCorner) { return corners[((screenCorner - placement.quarterTurns) % 4 + 4) % 4]; };
  const float* tl = source(topLeft);
  const float* tr = source(topRight);
  const float* br = source(bottomRight);
  const float* bl = source(bottomLeft);
  // Four vertices of position then texture coordinate, in strip order: top-left, bottom-left,
  // top-right, bottom-right. The two triangles share the diagonal, and another order would leave a
  // gap.
  const float vertices[] = {left,  top, tl[0], tl[1], left,  bottom, bl[0], bl[1],
                            right, top, tr[0], tr[1], right, bottom, br[0], br[1]};

  glUseProgram(program_);
  glUniform1i(samplerLocation_, 0);
  if (vertexArray_) glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // Each vertex takes 16 bytes: the position at offset 0 and the texture coordinate at offset 8.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
  glDisable(GL_BLEND);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Bindings go back to none, so later drawing in this context does not touch the painter's
  // objects by accident.
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (vertexArray_) glBindVertexArray(0);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Names that are 0 are skipped, so a second call deletes nothing. uploads_ keeps its count.
void GlVideoPainter::release() {
  if (texture_) glDeleteTextures(1, &texture_);
  if (buffer_) glDeleteBuffers(1, &buffer_);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  if (program_) glDeleteProgram(program_);
  program_ = texture_ = buffer_ = vertexArray_ = 0;
  samplerLocation_ = -1;
  // With the size and pixels forgotten, the next paint allocates and fills the new texture even
  // for the same frame.
  textureWidth_ = textureHeight_ = 0;
  uploaded_.reset();
}

}  // namespace tessaron::webrtc
