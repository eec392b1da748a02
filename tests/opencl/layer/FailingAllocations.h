// The test program's operator new, which a test can make fail deterministically: while armed
// (on the arming thread only), the Nth allocation from arming fails with std::bad_alloc, and
// with FromThenOn every one after it too, as when the address space is spent.
#pragma once

class FailingAllocations
{
public:
    enum Mode
    {
        Once,
        FromThenOn,
    };
    // nth 0: no allocation fails, they are only counted.
    FailingAllocations(long nth, Mode mode);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    // Allocations asked for since arming (the failed ones included).
    static long Seen();
};
