/*
 * Checks the owners by recording what is released and when. The handle test closes into a shared
 * list, the VARIANT test reads a fake's log of final releases, and the apartment test asks COM
 * about the thread. Inner scopes end before the last checks, so destructors have already run and a
 * missing or doubled release shows.
 */
#include "wmi/ComOwners.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/FakeWmi.h"

namespace quorvel {
namespace {

// Close is a template argument and carries no state of its own, so the record is at namespace
// scope and a test must clear it first.
std::vector<int> closed;
void CloseForTest(int value) { closed.push_back(value); }
using UniqueTestHandle = UniqueAny<int, &CloseForTest, -1>;

TEST(UniqueAny, ClosesWhatItHoldsExactlyOnceOnEveryPath) {
    closed.clear();
    {
        UniqueTestHandle empty;
        EXPECT_FALSE(empty);
        UniqueTestHandle held(7);
        EXPECT_TRUE(held);
        UniqueTestHandle moved(std::move(held));
        EXPECT_FALSE(held);
        EXPECT_EQ(moved.Get(), 7);

        UniqueTestHandle assigned(8);
        assigned = std::move(moved);  // closes 8, takes 7
        EXPECT_EQ(closed, std::vector<int>{8});

        *assigned.Put() = 9;  // the Put rule: 7 is closed before 9 goes in
        EXPECT_EQ(closed, (std::vector<int>{8, 7}));

        UniqueTestHandle released(10);
        EXPECT_EQ(released.Release(), 10);  // not closed

        UniqueTestHandle zero(0);  // 0 is a value like any other here
        zero.Reset();
        EXPECT_EQ(closed, (std::vector<int>{8, 7, 0}));
    }
    // At the scope's end only assigned still owns something, the 9. The others hold -1, which
    // Reset skips.
    EXPECT_EQ(closed, (std::vector<int>{8, 7, 0, 9}));
}

TEST(UniqueBstr, CopiesAndMoves) {
    UniqueBstr copy = CopyToBstr(L"ROOT\\CIMV2");
    ASSERT_TRUE(copy);
    // ROOT is 4, the single backslash 1 and CIMV2 5, which makes 10 without the terminator.
    EXPECT_EQ(SysStringLen(copy.Get()), 10u);
    UniqueBstr other = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(std::wstring(other.Get()), L"ROOT\\CIMV2");
}

// A VT_UNKNOWN of a counted fake shows whether the VARIANT was cleared.
TEST(UniqueVariant, ClearsOnResetPutAndDestructionAndMovesWithoutClearing) {
    testsupport::FakeWmi wmi;
    const auto hold = [&](UniqueVariant& variant) {
        VARIANT* out = variant.Put();
        // The VARIANT takes over the new object's reference, so clearing it is what releases the
        // object.
        V_VT(out) = VT_UNKNOWN;
        V_UNKNOWN(out) = wmi.NewValueObject();
    };
    {
        UniqueVariant first;
        EXPECT_EQ(V_VT(&first.Get()), VT_EMPTY);
        hold(first);
        UniqueVariant second(std::move(first));
        EXPECT_EQ(V_VT(&first.Get()), VT_EMPTY);
        EXPECT_EQ(V_VT(&second.Get()), VT_UNKNOWN);
        EXPECT_EQ(wmi.Log().finalReleases, std::vector<std::string>{}) << "a move cleared the value";

        hold(second);  // Put clears the first object
        EXPECT_EQ(wmi.Log().finalReleases.size(), 1u);

        UniqueVariant third;
        hold(third);
        third = std::move(second);  // clears third's object, takes second's
        EXPECT_EQ(wmi.Log().finalReleases.size(), 2u);
        third.Reset();
        EXPECT_EQ(V_VT(&third.Get()), VT_EMPTY);
        EXPECT_EQ(wmi.Log().finalReleases.size(), 3u);

        hold(third);
    }
    // The fourth is third's last object, released by its destructor; first and second were left
    // VT_EMPTY by their moves.
    EXPECT_EQ(wmi.Log().finalReleases.size(), 4u);
    EXPECT_EQ(wmi.Unreleased(), "");
}

TEST(ComApartment, LeavesOnlyWhatItEntered) {
    {
        const ComApartment outer(COINIT_APARTMENTTHREADED);
        EXPECT_EQ(outer.Result(), S_OK);
        {
            const ComApartment wrongModel(COINIT_MULTITHREADED);
            EXPECT_EQ(wrongModel.Result(), RPC_E_CHANGED_MODE);
            EXPECT_FALSE(wrongModel.Entered());
        }
        // Still in the apartment: the failed entry owed nothing.
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        // Had the failed entry called CoUninitialize, outer's entry would be undone and this would
        // fail.
        ASSERT_HRESULT_SUCCEEDED(CoGetApartmentType(&type, &qualifier));
        EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA);
    }
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // This needs a process with no multithreaded apartment, which would otherwise count for this
    // thread implicitly.
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace quorvel
