/// @file
/// Every public header of the core library.

/// @mainpage kvl core runtime
/// `kvl-core-windesktop32.dll` gives applications and component libraries one object model
/// of surfaces, buffers and audio buffers in host, Direct3D 9/11, OpenCL and OpenGL memory.
///
/// Where to start:
/// - kvl::KVLContext (KVLCreateContext): the devices of each memory kind and the factories of
///   data objects; kvl::KVLSurface, kvl::KVLSurfaceEx and kvl::KVLPlane for frames, their
///   region copies and conversions between memory kinds; kvl::KVLBuffer for bytes.
/// - kvl::KVLDeviceCompute, kvl::KVLProgramsCompute and kvl::KVLKernelCompute for OpenCL
///   kernels on surfaces.
/// - KVLCreateComponent and kvl::KVLComponent for the converter, processor and codecs;
///   KVLOpenDataStream for streams of bytes.
/// - Result.h, Check.h and Trace.h for results, the failure checks and the trace.
///
/// Every operation returns a KVL_RESULT and never throws; create functions hand out one
/// reference, released with Release (or held by kvl::KVLInterfacePtr).
///
/// The worked example is the tour, `samples/tour/Tour.cpp` and its media steps
/// (`samples/tour/MediaTour.h`); `tools/kvl-convert` puts real frames through the library.
#pragma once

#include "Platform.h"
#include "Version.h"
#include "Result.h"
#include "Thread.h"
#include "Interface.h"
#include "Trace.h"
#include "Check.h"
#include "System.h"
#include "String.h"
#include "FileSystem.h"
#include "Variant.h"
#include "PropertyStorage.h"
#include "PropertyStorageEx.h"
#include "Debug.h"
#include "PerformanceMonitor.h"
#include "SurfaceFormat.h"
#include "MemoryType.h"
#include "Device.h"
#include "DeviceDX9.h"

#include "DeviceOpenGL.h"

#include "DeviceDX11.h"
#include "Data.h"
#include "AudioBuffer.h"
#include "Plane.h"
#include "Surface.h"
#include "Context.h"
#include "Component.h"
#include "DataStream.h"
#include "Cache.h"
#include "CLFunctionTable.h"
#include "DeviceCompute.h"
#include "KernelCompute.h"
#include "ProgramsCompute.h"
