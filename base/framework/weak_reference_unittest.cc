/*
 * Checks that references from a WeakReferenceOwner stay valid until the owner invalidates them or
 * is destroyed, and that a reference taken after invalidation gets a new valid flag while the
 * older references stay invalid.
 */
#include "base/framework/weak_reference.h"

#include <gtest/gtest.h>

#include <memory>

namespace qbase {
namespace internal {
namespace {

TEST(WeakReferenceTest, InvalidateAndFreshFlags) {
  // A default-made reference belongs to no owner and is never valid.
  EXPECT_FALSE(WeakReference().IsValid());

  WeakReferenceOwner owner;
  EXPECT_FALSE(owner.HasRefs());
  WeakReference a = owner.GetRef();
  WeakReference b = owner.GetRef();
  EXPECT_TRUE(a.IsValid());
  EXPECT_TRUE(owner.HasRefs());

  owner.Invalidate();
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(b.IsValid());
  EXPECT_FALSE(owner.HasRefs());

  WeakReference c = owner.GetRef();  // a fresh flag
  EXPECT_TRUE(c.IsValid());
  EXPECT_FALSE(a.IsValid());

  auto scoped = std::make_unique<WeakReferenceOwner>();
  WeakReference d = scoped->GetRef();
  scoped.reset();
  EXPECT_FALSE(d.IsValid());  // the owner's end invalidates
}

}  // namespace
}  // namespace internal
}  // namespace qbase
