// Property bags and variant conversions against the standard containers and the C
// runtime doing the same work.
#include <map>
#include <string>

#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// The virtual base lets a class that also inherits KVLPropertyStorage virtually by another route
// hold a single copy of it.
class KVLBenchBag : public virtual KVLPropertyStorage
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x7c7c7c7c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }
};

class Bag : public KVLInterfaceImpl<KVLBenchBag>, public KVLPropertyStorageImpl
{
public:
    // Both bases bring a QueryInterface, so this override joins them: the property storage is
    // asked first, and an id it doesn't accept goes on to the base that implements KVLBenchBag.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** pp) override
    {
        if (KVLPropertyStorageImpl::QueryInterface(iid, pp) == KVL_OK)
            return KVL_OK;
        return KVLInterfaceImpl<KVLBenchBag>::QueryInterface(iid, pp);
    }
};

class KVLBenchDescribed : public virtual KVLPropertyStorageEx
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x7d7d7d7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }
};

// The table is passed without a length, and the null name ends it. The value can't serve as the
// mark, since Off is 0 too.
const KVLEnumDescriptionEntry kModes[] = {{0, L"Off"}, {1, L"Fast"}, {2, L"Balanced"}, {3, L"Quality"}, {0, nullptr}};

// A bag with a single int64 property, Mode, whose values have names in kModes. It is there to time
// a write that hands over a name in place of a number.
class Described : public KVLInterfaceImpl<KVLBenchDescribed>, public KVLPropertyStorageExImpl
{
public:
    Described()
    {
        // d carries 1, the value kModes names Fast, while e stays as KVLVariantInit left it and is
        // passed twice.
        KVLVariantStruct e, d;
        KVLVariantInit(&e);
        KVLVariantInit(&d);
        KVLVariantAssignInt64(&d, 1);
        m_info = new KVLPropertyInfoImpl(L"Mode", L"mode", KVL_VARIANT_INT64, -1, d, e, e, true, kModes);
        RegisterProperties(m_info, 1);
    }
    // The property info is registered by pointer and owned by this class, so it must live as long
    // as the object does. It is freed here, before the base classes are destroyed.
    ~Described() override { delete m_info; }
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** pp) override
    {
        if (KVLPropertyStorageExImpl::QueryInterface(iid, pp) == KVL_OK)
            return KVL_OK;
        return KVLInterfaceImpl<KVLBenchDescribed>::QueryInterface(iid, pp);
    }

private:
    KVLPropertyInfoImpl* m_info;
};

// The loops pick a name with i & 15, which covers the table exactly because it has 16 entries.
// Another length needs another mask.
const wchar_t* kNames[16] = {L"Width",     L"Height",   L"Format",  L"FrameRate", L"Bitrate", L"Profile",
                             L"Level",     L"GopSize",  L"BFrames", L"Quality",   L"Rotation", L"ColorSpace",
                             L"ColorRange", L"Duration", L"Pts",     L"Flags"};
}

void BenchProperties()
{
    bench::Header("properties: int64 set + get on a bag of 16 properties");
    KVLInterfacePtr<Bag> bag(new Bag);
    KVLVariantStruct v, out;
    KVLVariantInit(&v);
    KVLVariantInit(&out);
    // Each name is stored once before the timing, so the timed loops overwrite and read properties
    // that already exist.
    for (const wchar_t* n : kNames)
    {
        KVLVariantAssignInt64(&v, 1);
        bag->SetProperty(n, v);
    }
    double set = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                // Only the number changes. The type is still the int64 set by
                // KVLVariantAssignInt64 above.
                v.int64Value = i;
                bag->SetProperty(kNames[i & 15], v);
            }
        },
        500000);
    double get = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
                bag->GetProperty(kNames[(i + 7) & 15], &out);
        },
        500000);
    // One iteration of the map loop does an insert and a find, so the two bag figures are added to
    // match it.
    double ours = set + get;
    std::map<std::wstring, KVLVariantStruct> plain;
    for (const wchar_t* n : kNames)
        plain[n] = v;
    double baseline = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLVariantStruct x;
                x.type = KVL_VARIANT_INT64;
                x.int64Value = i;
                // The map's key is a std::wstring, so a temporary string is built from the name
                // for the insert and another for the find, and both count in the baseline.
                plain[kNames[i & 15]] = x;
                // The name read is seven places on from the one just written: i = 12 writes entry
                // 12 and reads entry 3. All 16 names are in the map beforehand, so find never
                // returns end().
                out = plain.find(kNames[(i + 7) & 15])->second;
            }
        },
        500000);
    bench::Row("SetProperty (KVLPropertyStorageImpl)", set);
    bench::Row("GetProperty (KVLPropertyStorageImpl)", get);
    bench::Row("SetProperty + GetProperty", ours);
    bench::Row("std::map<std::wstring, KVLVariantStruct> insert + find", baseline);
    bench::Ratio("bag / std::map", ours, baseline, "<= 3x, and < 150 ns");

    KVLInterfacePtr<Described> described(new Described);
    KVLVariantStruct name;
    KVLVariantInit(&name);
    // Quality is the last name in kModes, with the value 3, so a search from the front passes the
    // other three names first.
    KVLVariantAssignWString(&name, L"Quality");
    double validated = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
                described->SetProperty(L"Mode", name);
        },
        300000);
    bench::Row("validated SetProperty with an enumeration name", validated);
    KVLVariantClear(&name);

    bench::Header("variants: KVLVariantChangeType against swprintf / swscanf");
    KVLVariantStruct number, text;
    KVLVariantInit(&number);
    KVLVariantInit(&text);
    KVLVariantAssignInt64(&number, -1234567890123LL);
    // After the first call, text already holds a string of the same length from the call before.
    // That is the case compared with swprintf, which also writes into a buffer it is given.
    double toText = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
                KVLVariantChangeType(&text, &number, KVL_VARIANT_WSTRING);
        },
        300000);
    // Into an empty variant each time: the text's block is allocated and freed per call.
    double toFreshText = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLVariantChangeType(&text, &number, KVL_VARIANT_WSTRING);
                KVLVariantClear(&text);
            }
        },
        300000);
    double swprintfCost = bench::PerOp(
        [&](int n) {
            wchar_t buffer[64];
            for (int i = 0; i < n; ++i)
                _snwprintf(buffer, 64, L"%I64d", -1234567890123LL);
            bench::Keep(buffer);
        },
        300000);
    // The loop before last left text empty, so the source string is set again before the
    // conversion back is timed.
    KVLVariantAssignWString(&text, L"-1234567890123");
    double fromText = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
                KVLVariantChangeType(&number, &text, KVL_VARIANT_INT64);
        },
        300000);
    double swscanfCost = bench::PerOp(
        [&](int n) {
            long long x = 0;
            for (int i = 0; i < n; ++i)
                swscanf(L"-1234567890123", L"%I64d", &x);
            bench::Keep(x);
        },
        300000);
    bench::Row("int64 -> wide string (the destination's text written over)", toText);
    bench::Row("int64 -> wide string into an empty variant, then cleared", toFreshText);
    bench::Row("swprintf %I64d", swprintfCost);
    bench::Row("wide string -> int64", fromText);
    bench::Row("swscanf %I64d", swscanfCost);
    bench::Ratio("int64 -> wide string / swprintf", toText, swprintfCost, "<= 1x");
    bench::Ratio("wide string -> int64 / swscanf", fromText, swscanfCost, "<= 2x");
    // The variants that may own a string are cleared here. number holds an int64 at this point and
    // has no block to free.
    KVLVariantClear(&v);
    KVLVariantClear(&out);
    KVLVariantClear(&text);
}

void BenchEvents()
{
    bench::Header("debug events: KVLDebugHitEvent on an existing event");
    // This first hit makes sure the event exists, so the timed calls find it and don't pay for
    // creating it.
    KVLDebugHitEvent(L"BenchGroup", L"BenchEvent");
    auto hits = [](int n) {
        for (int i = 0; i < n; ++i)
            KVLDebugHitEvent(L"BenchGroup", L"BenchEvent");
    };
    double one = bench::PerOp(hits, 2000000);
    bench::Row("1 thread", one);
    double eight = bench::PerOpThreads(hits, 200000, 8);
    bench::Row("8 threads, same event (per call, wall time)", eight);
    // The thread id gives each thread its own event, which shows the cost without eight threads
    // sharing one counter. The name is built once, ahead of the loop, and fits: T, at most ten
    // digits and the terminator take 12 of the 16 characters.
    auto ownEvents = [](int n) {
        wchar_t name[16];
        _snwprintf(name, 16, L"T%lu", GetCurrentThreadId());
        for (int i = 0; i < n; ++i)
            KVLDebugHitEvent(L"BenchGroup", name);
    };
    bench::Row("8 threads, one event each (per call, wall time)", bench::PerOpThreads(ownEvents, 200000, 8));
    // The second value is a fixed time budget and not a measured baseline: 80 ns a call gives
    // 0.8x.
    bench::Ratio("1 thread / 100 ns", one, 100.0, "< 1x");
    bench::Ratio("8 threads, same event / 150 ns", eight, 150.0, "<= 1x");
}
