// Every OpenGL call of the Direct3D stand-in is counted on its way out, so
// that a frame's cost in calls can be read (GLCallCount in d3d9_knobs.h) and
// a change that sends state again shows as more calls. epoxy names each entry
// point by a macro that reads a function pointer; the macros below read the
// same pointer after a count, an increment per call. A function the stand-in
// starts to use goes into the list, or its calls go uncounted.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

namespace plat::d3d {
// OpenGL calls the stand-in made on this thread (a device's context is used
// on its own thread only, so a thread's count is its devices' count).
extern thread_local uint64_t t_glCalls;
}  // namespace plat::d3d

// The comma expression yields the function pointer, so the argument list written after the macro
// calls it and the return value comes through unchanged. A name joined by ## is not expanded
// first, which is why glFlush can be defined in terms of itself and still reach epoxy_glFlush.
// Merely naming an entry point, for instance to copy its pointer, also adds one to the count. The
// leading :: lets the macro work from any namespace.
#define ZT_COUNTED_GL(name) (++::plat::d3d::t_glCalls, epoxy_##name)

#undef glActiveTexture
// The #undef drops epoxy's own macro of the same name; defining it again with a different body
// would otherwise be an error. A new entry needs both lines.
#define glActiveTexture ZT_COUNTED_GL(glActiveTexture)
#undef glAttachShader
#define glAttachShader ZT_COUNTED_GL(glAttachShader)
#undef glBindBuffer
#define glBindBuffer ZT_COUNTED_GL(glBindBuffer)
#undef glBindFramebuffer
#define glBindFramebuffer ZT_COUNTED_GL(glBindFramebuffer)
#undef glBindSampler
#define glBindSampler ZT_COUNTED_GL(glBindSampler)
#undef glBindTexture
// Without multi-bind, GLState::BindTextures spends two counts on each unit that changed, one for
// glActiveTexture and one here: three changed units add 6.
#define glBindTexture ZT_COUNTED_GL(glBindTexture)
#undef glBindTextures
// One count, however many units the range covers, so the same texture changes read lower on a
// driver with GL_ARB_multi_bind than on one without it.
#define glBindTextures ZT_COUNTED_GL(glBindTextures)
#undef glBindVertexArray
// A layout GLState already holds costs this one call. A new one with two attributes from a single
// buffer and an element buffer costs up to 8: generate, bind, one array buffer bind, two pointers,
// two enables and the element buffer bind.
#define glBindVertexArray ZT_COUNTED_GL(glBindVertexArray)
#undef glBlendColor
#define glBlendColor ZT_COUNTED_GL(glBlendColor)
#undef glBlendEquationSeparate
#define glBlendEquationSeparate ZT_COUNTED_GL(glBlendEquationSeparate)
#undef glBlendFuncSeparate
#define glBlendFuncSeparate ZT_COUNTED_GL(glBlendFuncSeparate)
#undef glBlitFramebuffer
#define glBlitFramebuffer ZT_COUNTED_GL(glBlitFramebuffer)
#undef glBufferData
#define glBufferData ZT_COUNTED_GL(glBufferData)
#undef glBufferStorage
#define glBufferStorage ZT_COUNTED_GL(glBufferStorage)
#undef glBufferSubData
#define glBufferSubData ZT_COUNTED_GL(glBufferSubData)
#undef glCheckFramebufferStatus
#define glCheckFramebufferStatus ZT_COUNTED_GL(glCheckFramebufferStatus)
#undef glClear
#define glClear ZT_COUNTED_GL(glClear)
#undef glClearColor
#define glClearColor ZT_COUNTED_GL(glClearColor)
#undef glClearDepth
#define glClearDepth ZT_COUNTED_GL(glClearDepth)
#undef glColorMask
#define glColorMask ZT_COUNTED_GL(glColorMask)
#undef glColorMaski
// Sets the mask of one draw buffer, while glColorMask sets that of them all. A direct glColorMask
// therefore leaves the masks GLState::ColorMask remembers for each target out of date until they
// are forgotten.
#define glColorMaski ZT_COUNTED_GL(glColorMaski)
#undef glCompileShader
#define glCompileShader ZT_COUNTED_GL(glCompileShader)
#undef glCompressedTexImage2D
#define glCompressedTexImage2D ZT_COUNTED_GL(glCompressedTexImage2D)
#undef glCompressedTexSubImage2D
#define glCompressedTexSubImage2D ZT_COUNTED_GL(glCompressedTexSubImage2D)
#undef glCreateProgram
#define glCreateProgram ZT_COUNTED_GL(glCreateProgram)
#undef glCreateShader
#define glCreateShader ZT_COUNTED_GL(glCreateShader)
#undef glCullFace
#define glCullFace ZT_COUNTED_GL(glCullFace)
#undef glDeleteBuffers
#define glDeleteBuffers ZT_COUNTED_GL(glDeleteBuffers)
#undef glDeleteFramebuffers
#define glDeleteFramebuffers ZT_COUNTED_GL(glDeleteFramebuffers)
#undef glDeleteProgram
#define glDeleteProgram ZT_COUNTED_GL(glDeleteProgram)
#undef glDeleteSamplers
#define glDeleteSamplers ZT_COUNTED_GL(glDeleteSamplers)
#undef glDeleteShader
#define glDeleteShader ZT_COUNTED_GL(glDeleteShader)
#undef glDeleteTextures
#define glDeleteTextures ZT_COUNTED_GL(glDeleteTextures)
#undef glDeleteVertexArrays
// GLState::DeleteVertexArrays passes one name at a time, so dropping 20 arrays adds 20 to the
// count, not 1.
#define glDeleteVertexArrays ZT_COUNTED_GL(glDeleteVertexArrays)
#undef glDepthFunc
#define glDepthFunc ZT_COUNTED_GL(glDepthFunc)
#undef glDepthMask
#define glDepthMask ZT_COUNTED_GL(glDepthMask)
#undef glDepthRange
#define glDepthRange ZT_COUNTED_GL(glDepthRange)
#undef glDetachShader
#define glDetachShader ZT_COUNTED_GL(glDetachShader)
#undef glDisable
#define glDisable ZT_COUNTED_GL(glDisable)
#undef glDisableVertexAttribArray
#define glDisableVertexAttribArray ZT_COUNTED_GL(glDisableVertexAttribArray)
#undef glDrawArrays
#define glDrawArrays ZT_COUNTED_GL(glDrawArrays)
#undef glDrawBuffer
#define glDrawBuffer ZT_COUNTED_GL(glDrawBuffer)
#undef glDrawBuffers
#define glDrawBuffers ZT_COUNTED_GL(glDrawBuffers)
#undef glDrawElements
// Indices come from the element buffer recorded in the bound vertex array, so
// GLState::BindVertexInput must have been given that buffer before the draw. An array bound with
// kAnyElements may hold some other element buffer or none.
#define glDrawElements ZT_COUNTED_GL(glDrawElements)
#undef glDrawElementsBaseVertex
#define glDrawElementsBaseVertex ZT_COUNTED_GL(glDrawElementsBaseVertex)
#undef glEnable
#define glEnable ZT_COUNTED_GL(glEnable)
#undef glEnableVertexAttribArray
#define glEnableVertexAttribArray ZT_COUNTED_GL(glEnableVertexAttribArray)
#undef glFlush
#define glFlush ZT_COUNTED_GL(glFlush)
#undef glFramebufferTexture2D
#define glFramebufferTexture2D ZT_COUNTED_GL(glFramebufferTexture2D)
#undef glFrontFace
#define glFrontFace ZT_COUNTED_GL(glFrontFace)
#undef glGenBuffers
#define glGenBuffers ZT_COUNTED_GL(glGenBuffers)
#undef glGenFramebuffers
#define glGenFramebuffers ZT_COUNTED_GL(glGenFramebuffers)
#undef glGenSamplers
#define glGenSamplers ZT_COUNTED_GL(glGenSamplers)
#undef glGenTextures
#define glGenTextures ZT_COUNTED_GL(glGenTextures)
#undef glGenVertexArrays
#define glGenVertexArrays ZT_COUNTED_GL(glGenVertexArrays)
#undef glGetCompressedTexImage
#define glGetCompressedTexImage ZT_COUNTED_GL(glGetCompressedTexImage)
#undef glGetCompressedTextureSubImage
#define glGetCompressedTextureSubImage ZT_COUNTED_GL(glGetCompressedTextureSubImage)
#undef glGetFloatv
#define glGetFloatv ZT_COUNTED_GL(glGetFloatv)
#undef glGetIntegerv
#define glGetIntegerv ZT_COUNTED_GL(glGetIntegerv)
#undef glGetProgramBinary
#define glGetProgramBinary ZT_COUNTED_GL(glGetProgramBinary)
#undef glGetProgramInfoLog
#define glGetProgramInfoLog ZT_COUNTED_GL(glGetProgramInfoLog)
#undef glGetProgramiv
#define glGetProgramiv ZT_COUNTED_GL(glGetProgramiv)
#undef glGetShaderInfoLog
#define glGetShaderInfoLog ZT_COUNTED_GL(glGetShaderInfoLog)
#undef glGetShaderiv
#define glGetShaderiv ZT_COUNTED_GL(glGetShaderiv)
#undef glGetString
#define glGetString ZT_COUNTED_GL(glGetString)
#undef glGetTexImage
#define glGetTexImage ZT_COUNTED_GL(glGetTexImage)
#undef glGetTextureSubImage
#define glGetTextureSubImage ZT_COUNTED_GL(glGetTextureSubImage)
#undef glGetUniformLocation
// The location belongs to one linked program and may change when that program is linked again, so
// it must not be carried over to another program or past a new link.
#define glGetUniformLocation ZT_COUNTED_GL(glGetUniformLocation)
#undef glLinkProgram
#define glLinkProgram ZT_COUNTED_GL(glLinkProgram)
#undef glMapBufferRange
#define glMapBufferRange ZT_COUNTED_GL(glMapBufferRange)
#undef glPixelStorei
#define glPixelStorei ZT_COUNTED_GL(glPixelStorei)
#undef glPointSize
#define glPointSize ZT_COUNTED_GL(glPointSize)
#undef glPolygonMode
#define glPolygonMode ZT_COUNTED_GL(glPolygonMode)
#undef glPolygonOffset
// GLState::PolygonOffset remembers the factor only and sends 0 for the units. A direct call with
// other units would go unnoticed there, and the next equal factor would not put the 0 back.
#define glPolygonOffset ZT_COUNTED_GL(glPolygonOffset)
#undef glProgramBinary
#define glProgramBinary ZT_COUNTED_GL(glProgramBinary)
#undef glProgramParameteri
// Parameters such as the hint that a program's binary will be read back take effect at the next
// link, so they have to be set before glLinkProgram.
#define glProgramParameteri ZT_COUNTED_GL(glProgramParameteri)
#undef glProvokingVertex
#define glProvokingVertex ZT_COUNTED_GL(glProvokingVertex)
#undef glReadBuffer
#define glReadBuffer ZT_COUNTED_GL(glReadBuffer)
#undef glSamplerParameterf
#define glSamplerParameterf ZT_COUNTED_GL(glSamplerParameterf)
#undef glSamplerParameterfv
#define glSamplerParameterfv ZT_COUNTED_GL(glSamplerParameterfv)
#undef glSamplerParameteri
#define glSamplerParameteri ZT_COUNTED_GL(glSamplerParameteri)
#undef glScissor
#define glScissor ZT_COUNTED_GL(glScissor)
#undef glShaderSource
#define glShaderSource ZT_COUNTED_GL(glShaderSource)
#undef glTexImage2D
#define glTexImage2D ZT_COUNTED_GL(glTexImage2D)
#undef glTexImage3D
#define glTexImage3D ZT_COUNTED_GL(glTexImage3D)
#undef glTexParameteri
#define glTexParameteri ZT_COUNTED_GL(glTexParameteri)
#undef glTexParameteriv
// The swizzle is state of the texture, not of a sampler object, so the four values in
// FormatInfo::swizzle cannot be set through the glSamplerParameter calls.
#define glTexParameteriv ZT_COUNTED_GL(glTexParameteriv)
#undef glTexSubImage2D
#define glTexSubImage2D ZT_COUNTED_GL(glTexSubImage2D)
#undef glTexSubImage3D
#define glTexSubImage3D ZT_COUNTED_GL(glTexSubImage3D)
#undef glUniform1f
// Writes to the program in use, so the right program must be current first. The same holds for the
// other glUniform calls below.
#define glUniform1f ZT_COUNTED_GL(glUniform1f)
#undef glUniform1i
#define glUniform1i ZT_COUNTED_GL(glUniform1i)
#undef glUniform1iv
#define glUniform1iv ZT_COUNTED_GL(glUniform1iv)
#undef glUniform3fv
#define glUniform3fv ZT_COUNTED_GL(glUniform3fv)
#undef glUniform4f
#define glUniform4f ZT_COUNTED_GL(glUniform4f)
#undef glUniform4fv
#define glUniform4fv ZT_COUNTED_GL(glUniform4fv)
#undef glUniform4iv
#define glUniform4iv ZT_COUNTED_GL(glUniform4iv)
#undef glUniformMatrix3fv
#define glUniformMatrix3fv ZT_COUNTED_GL(glUniformMatrix3fv)
#undef glUniformMatrix4fv
#define glUniformMatrix4fv ZT_COUNTED_GL(glUniformMatrix4fv)
#undef glUnmapBuffer
// The result is GL_FALSE when the buffer's contents were lost while mapped; the counting macro
// passes it through, so a caller can still test it.
#define glUnmapBuffer ZT_COUNTED_GL(glUnmapBuffer)
#undef glUseProgram
#define glUseProgram ZT_COUNTED_GL(glUseProgram)
#undef glVertexAttrib4f
#define glVertexAttrib4f ZT_COUNTED_GL(glVertexAttrib4f)
#undef glVertexAttribPointer
#define glVertexAttribPointer ZT_COUNTED_GL(glVertexAttribPointer)
#undef glViewport
// GLState::Viewport gets here only when one of the four values changed, so repeating a viewport
// through it adds nothing to the count.
#define glViewport ZT_COUNTED_GL(glViewport)
