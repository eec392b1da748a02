// Every public header of the core library.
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
