// The owners of system handles and mapped regions: each lets go exactly once, and a moved-from
// or released owner lets go of nothing. A named region is the witness: it can be opened by name
// only while some handle to it is open.
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using platform::MappedRegion;
using platform::ScopedHandle;

constexpr uint32_t kRegionBytes = 4096;

// Region names are global: each test process and region gets one of its own.
std::wstring FreshRegionName()
{
    static int count = 0;
    return L"DetProxyOwnerTest_" + std::to_wstring(platform::CurrentProcessId()) + L"_" +
           std::to_wstring(++count);
}

ScopedHandle CreateRegion(const std::wstring& name)
{
    platform::CreateRegionResult created = platform::CreateNamedRegion(name, kRegionBytes);
    EXPECT_NE(created.handle.Get(), nullptr);
    EXPECT_FALSE(created.alreadyExists);
    return std::move(created.handle);
}

bool RegionExists(const std::wstring& name)
{
    return static_cast<bool>(ScopedHandle(platform::OpenNamedRegion(name)));
}

// What happens to the owner of the first region; spare holds a second region's handle.
struct LetGoCase
{
    const char* name;
    void (*letGo)(std::optional<ScopedHandle>& owner, ScopedHandle& spare);
    bool closesFirst;
};

const LetGoCase kLetGoCases[] = {
    {"Destroyed", [](std::optional<ScopedHandle>& owner, ScopedHandle&) { owner.reset(); }, true},
    {"Reset", [](std::optional<ScopedHandle>& owner, ScopedHandle&) { owner->Reset(); }, true},
    {"ResetToAnother",
     [](std::optional<ScopedHandle>& owner, ScopedHandle& spare) {
         owner->Reset(spare.Release());
     },
     true},
    {"AssignedOver",
     [](std::optional<ScopedHandle>& owner, ScopedHandle& spare) { *owner = std::move(spare); },
     true},
    {"ResetToItsOwn",
     [](std::optional<ScopedHandle>& owner, ScopedHandle&) { owner->Reset(owner->Get()); },
     false},
    // The spare's owner takes the first handle over, and the emptied owner ends.
    {"MovedFromThenDestroyed",
     [](std::optional<ScopedHandle>& owner, ScopedHandle& spare) {
         spare = std::move(*owner);
         EXPECT_EQ(owner->Get(), nullptr);
         owner.reset();
     },
     false},
    {"ReleasedThenDestroyed",
     [](std::optional<ScopedHandle>& owner, ScopedHandle& spare) {
         spare.Reset(owner->Release());
         EXPECT_EQ(owner->Get(), nullptr);
         owner.reset();
     },
     false},
};

class ScopedHandleLetGo : public ::testing::TestWithParam<LetGoCase>
{
};

TEST_P(ScopedHandleLetGo, ClosesOnceOrNotAtAll)
{
    const LetGoCase& c = GetParam();
    const std::wstring first = FreshRegionName(), second = FreshRegionName();
    std::optional<ScopedHandle> owner(CreateRegion(first));
    ScopedHandle spare = CreateRegion(second);

    c.letGo(owner, spare);
    EXPECT_EQ(RegionExists(first), !c.closesFirst);

    // A second close of a handle already closed would hit whatever the system handed the same
    // value to since: this region's handle, most likely.
    const std::wstring bystander = FreshRegionName();
    ScopedHandle bystanderHandle = CreateRegion(bystander);
    owner.reset();
    spare.Reset();
    EXPECT_TRUE(RegionExists(bystander));
    EXPECT_FALSE(RegionExists(first));
    EXPECT_FALSE(RegionExists(second));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScopedHandleLetGo, ::testing::ValuesIn(kLetGoCases),
                         [](const ::testing::TestParamInfo<LetGoCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MappedRegion, MapsOnceAndLetsGoOfViewAndHandleOnce)
{
    const std::wstring name = FreshRegionName();
    MappedRegion<int32_t> creator(CreateRegion(name).Release());
    ASSERT_TRUE(creator.Map());
    *creator = 42;

    MappedRegion<int32_t> view;
    EXPECT_FALSE(view.Map()) << "mapped without a handle";
    view.Reset(platform::OpenNamedRegion(name));
    uint32_t error = 0;
    ASSERT_TRUE(view.Map(&error)) << error;
    int32_t* const mapped = view.Get();
    EXPECT_EQ(*view, 42);
    EXPECT_TRUE(view.Map());
    EXPECT_EQ(view.Get(), mapped) << "mapped a second time";

    MappedRegion<int32_t> moved(std::move(view));
    EXPECT_EQ(view.Get(), nullptr);
    EXPECT_EQ(view.GetHandle(), nullptr);
    EXPECT_EQ(moved.Get(), mapped);
    view.Reset();  // nothing left to let go of
    creator.Reset();
    EXPECT_TRUE(RegionExists(name)) << "the moved-from owner closed the handle it gave away";
    EXPECT_EQ(*moved, 42);

    // Assigned over, the owner lets go of what it held before.
    const std::wstring other = FreshRegionName();
    MappedRegion<int32_t> replaced(CreateRegion(other).Release());
    ASSERT_TRUE(replaced.Map());
    replaced = std::move(moved);
    EXPECT_FALSE(RegionExists(other));
    EXPECT_EQ(replaced.Get(), mapped);

    replaced.Reset();
    EXPECT_EQ(replaced.Get(), nullptr);
    EXPECT_EQ(replaced.GetHandle(), nullptr);
    EXPECT_FALSE(RegionExists(name));
}

}  // namespace
