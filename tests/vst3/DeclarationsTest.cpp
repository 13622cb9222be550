// Our interface declarations against the ABI tables: the vtable slot of every
// method (decoded from the compiler's member-function pointers, Itanium ABI:
// 1 + byte offset in the vtable), identifier byte order, and text conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/vst3/VST3Interfaces.h"
#include "platform/vst3/VST3Strings.h"
#include "vst3host/Host.h"

using namespace vst3;

namespace
{
// Finds the vtable slot of a virtual member function by copying the member-function pointer into
// the two-word layout it has under the Itanium ABI. For a virtual method the first word holds 1
// plus the byte offset of its vtable entry. With 8-byte pointers, slot 3 is stored as 1 + 24 = 25,
// and (25 - 1) / 8 gives back 3.
template <typename Method>
long SlotOf(Method method)
{
  // Mirrors the two words of an Itanium member-function pointer so that they can be read after the
  // memcpy.
  struct Representation
  {
    // Either a function address, which is even for a non-virtual method, or 1 plus the vtable byte
    // offset, which is odd.
    uintptr_t ptr;
    // The this-adjustment. It is never read and is there only so that the struct is as large as
    // the pointer it is copied from.
    ptrdiff_t adj;
  } rep;
  // Stops the build for any pointer that does not have the two-word layout, so the memcpy never
  // reads past the pointer or leaves part of the struct unfilled.
  static_assert(sizeof(Method) == sizeof(Representation));
  // memcpy is used rather than a cast, since no cast turns a member-function pointer into
  // integers.
  std::memcpy(&rep, &method, sizeof(rep));
  // The low bit is clear for a non-virtual method. The resulting -1 can never equal an expected
  // slot, so a method declared without virtual fails its case.
  if ((rep.ptr & 1u) == 0)
    return -1; // not a virtual function
  // Subtracts the marker bit and then divides the byte offset by the pointer size to turn it into
  // an entry index.
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// One row of the slot table: the name shown in the failure trace, the measured slot, and the slot
// the ABI table requires.
struct SlotCase
{
  // Passed to SCOPED_TRACE so that a mismatch names the method it belongs to.
  const char* name;
  long slot;
  long expected;
};

TEST(Vst3Declarations, EveryMethodSitsInItsSlot)
{
  // The expected numbers count inherited entries first. FUnknown owns slots 0 to 2, so its direct
  // children start at 3. IComponent and IEditController start at 5 because IPluginBase's two
  // methods sit at 3 and 4, and IPluginFactory2 continues at 7 after IPluginFactory's 3 to 6.
  const SlotCase cases[] = {
    {"FUnknown::queryInterface", SlotOf(&FUnknown::queryInterface), 0},
    {"FUnknown::addRef", SlotOf(&FUnknown::addRef), 1},
    {"FUnknown::release", SlotOf(&FUnknown::release), 2},
    {"IPluginBase::initialize", SlotOf(&IPluginBase::initialize), 3},
    {"IPluginBase::terminate", SlotOf(&IPluginBase::terminate), 4},
    {"IPluginFactory::getFactoryInfo", SlotOf(&IPluginFactory::getFactoryInfo), 3},
    {"IPluginFactory::countClasses", SlotOf(&IPluginFactory::countClasses), 4},
    {"IPluginFactory::getClassInfo", SlotOf(&IPluginFactory::getClassInfo), 5},
    {"IPluginFactory::createInstance", SlotOf(&IPluginFactory::createInstance), 6},
    {"IPluginFactory2::getClassInfo2", SlotOf(&IPluginFactory2::getClassInfo2), 7},
    {"IComponent::getControllerClassId", SlotOf(&IComponent::getControllerClassId), 5},
    {"IComponent::setIoMode", SlotOf(&IComponent::setIoMode), 6},
    {"IComponent::getBusCount", SlotOf(&IComponent::getBusCount), 7},
    {"IComponent::getBusInfo", SlotOf(&IComponent::getBusInfo), 8},
    {"IComponent::getRoutingInfo", SlotOf(&IComponent::getRoutingInfo), 9},
    {"IComponent::activateBus", SlotOf(&IComponent::activateBus), 10},
    {"IComponent::setActive", SlotOf(&IComponent::setActive), 11},
    {"IComponent::setState", SlotOf(&IComponent::setState), 12},
    {"IComponent::getState", SlotOf(&IComponent::getState), 13},
    {"IAudioProcessor::setBusArrangements", SlotOf(&IAudioProcessor::setBusArrangements), 3},
    {"IAudioProcessor::getBusArrangement", SlotOf(&IAudioProcessor::getBusArrangement), 4},
    {"IAudioProcessor::canProcessSampleSize", SlotOf(&IAudioProcessor::canProcessSampleSize), 5},
    {"IAudioProcessor::getLatencySamples", SlotOf(&IAudioProcessor::getLatencySamples), 6},
    {"IAudioProcessor::setupProcessing", SlotOf(&IAudioProcessor::setupProcessing), 7},
    {"IAudioProcessor::setProcessing", SlotOf(&IAudioProcessor::setProcessing), 8},
    {"IAudioProcessor::process", SlotOf(&IAudioProcessor::process), 9},
    {"IAudioProcessor::getTailSamples", SlotOf(&IAudioProcessor::getTailSamples), 10},
    {"IEditController::setComponentState", SlotOf(&IEditController::setComponentState), 5},
    {"IEditController::setState", SlotOf(&IEditController::setState), 6},
    {"IEditController::getState", SlotOf(&IEditController::getState), 7},
    {"IEditController::getParameterCount", SlotOf(&IEditController::getParameterCount), 8},
    {"IEditController::getParameterInfo", SlotOf(&IEditController::getParameterInfo), 9},
    {"IEditController::getParamStringByValue", SlotOf(&IEditController::getParamStringByValue), 10},
    {"IEditController::getParamValueByString", SlotOf(&IEditController::getParamValueByString), 11},
    {"IEditController::normalizedParamToPlain", SlotOf(&IEditController::normalizedParamToPlain), 12},
    {"IEditController::plainParamToNormalized", SlotOf(&IEditController::plainParamToNormalized), 13},
    {"IEditController::getParamNormalized", SlotOf(&IEditController::getParamNormalized), 14},
    {"IEditController::setParamNormalized", SlotOf(&IEditController::setParamNormalized), 15},
    {"IEditController::setComponentHandler", SlotOf(&IEditController::setComponentHandler), 16},
    {"IEditController::createView", SlotOf(&IEditController::createView), 17},
    {"IInfoListener::setChannelContextInfos", SlotOf(&IInfoListener::setChannelContextInfos), 3},
    {"IPlugView::isPlatformTypeSupported", SlotOf(&IPlugView::isPlatformTypeSupported), 3},
    {"IPlugView::attached", SlotOf(&IPlugView::attached), 4},
    {"IPlugView::removed", SlotOf(&IPlugView::removed), 5},
    {"IPlugView::onWheel", SlotOf(&IPlugView::onWheel), 6},
    {"IPlugView::onKeyDown", SlotOf(&IPlugView::onKeyDown), 7},
    {"IPlugView::onKeyUp", SlotOf(&IPlugView::onKeyUp), 8},
    {"IPlugView::getSize", SlotOf(&IPlugView::getSize), 9},
    {"IPlugView::onSize", SlotOf(&IPlugView::onSize), 10},
    {"IPlugView::onFocus", SlotOf(&IPlugView::onFocus), 11},
    {"IPlugView::setFrame", SlotOf(&IPlugView::setFrame), 12},
    {"IPlugView::canResize", SlotOf(&IPlugView::canResize), 13},
    {"IPlugView::checkSizeConstraint", SlotOf(&IPlugView::checkSizeConstraint), 14},
    {"IPlugFrame::resizeView", SlotOf(&IPlugFrame::resizeView), 3},
    {"IPlugViewContentScaleSupport::setContentScaleFactor",
     SlotOf(&IPlugViewContentScaleSupport::setContentScaleFactor), 3},
    {"IRunLoop::registerEventHandler", SlotOf(&Linux::IRunLoop::registerEventHandler), 3},
    {"IRunLoop::unregisterEventHandler", SlotOf(&Linux::IRunLoop::unregisterEventHandler), 4},
    {"IRunLoop::registerTimer", SlotOf(&Linux::IRunLoop::registerTimer), 5},
    {"IRunLoop::unregisterTimer", SlotOf(&Linux::IRunLoop::unregisterTimer), 6},
    {"IEventHandler::onFDIsSet", SlotOf(&Linux::IEventHandler::onFDIsSet), 3},
    {"ITimerHandler::onTimer", SlotOf(&Linux::ITimerHandler::onTimer), 3},
    {"IHostApplication::getName", SlotOf(&IHostApplication::getName), 3},
    {"IHostApplication::createInstance", SlotOf(&IHostApplication::createInstance), 4},
    {"IComponentHandler::beginEdit", SlotOf(&IComponentHandler::beginEdit), 3},
    {"IComponentHandler::performEdit", SlotOf(&IComponentHandler::performEdit), 4},
    {"IComponentHandler::endEdit", SlotOf(&IComponentHandler::endEdit), 5},
    {"IComponentHandler::restartComponent", SlotOf(&IComponentHandler::restartComponent), 6},
    {"IBStream::read", SlotOf(&IBStream::read), 3},
    {"IBStream::write", SlotOf(&IBStream::write), 4},
    {"IBStream::seek", SlotOf(&IBStream::seek), 5},
    {"IBStream::tell", SlotOf(&IBStream::tell), 6},
    {"ISizeableStream::getStreamSize", SlotOf(&ISizeableStream::getStreamSize), 3},
    {"ISizeableStream::setStreamSize", SlotOf(&ISizeableStream::setStreamSize), 4},
    {"IParameterChanges::getParameterCount", SlotOf(&IParameterChanges::getParameterCount), 3},
    {"IParameterChanges::getParameterData", SlotOf(&IParameterChanges::getParameterData), 4},
    {"IParameterChanges::addParameterData", SlotOf(&IParameterChanges::addParameterData), 5},
    {"IParamValueQueue::getParameterId", SlotOf(&IParamValueQueue::getParameterId), 3},
    {"IParamValueQueue::getPointCount", SlotOf(&IParamValueQueue::getPointCount), 4},
    {"IParamValueQueue::getPoint", SlotOf(&IParamValueQueue::getPoint), 5},
    {"IParamValueQueue::addPoint", SlotOf(&IParamValueQueue::addPoint), 6},
    {"IEventList::getEventCount", SlotOf(&IEventList::getEventCount), 3},
    {"IEventList::getEvent", SlotOf(&IEventList::getEvent), 4},
    {"IEventList::addEvent", SlotOf(&IEventList::addEvent), 5},
    {"IMessage::getMessageID", SlotOf(&IMessage::getMessageID), 3},
    {"IMessage::setMessageID", SlotOf(&IMessage::setMessageID), 4},
    {"IMessage::getAttributes", SlotOf(&IMessage::getAttributes), 5},
    {"IAttributeList::setInt", SlotOf(&IAttributeList::setInt), 3},
    {"IAttributeList::getInt", SlotOf(&IAttributeList::getInt), 4},
    {"IAttributeList::setFloat", SlotOf(&IAttributeList::setFloat), 5},
    {"IAttributeList::getFloat", SlotOf(&IAttributeList::getFloat), 6},
    {"IAttributeList::setString", SlotOf(&IAttributeList::setString), 7},
    {"IAttributeList::getString", SlotOf(&IAttributeList::getString), 8},
    {"IAttributeList::setBinary", SlotOf(&IAttributeList::setBinary), 9},
    {"IAttributeList::getBinary", SlotOf(&IAttributeList::getBinary), 10},
    {"IConnectionPoint::connect", SlotOf(&IConnectionPoint::connect), 3},
    {"IConnectionPoint::disconnect", SlotOf(&IConnectionPoint::disconnect), 4},
    {"IConnectionPoint::notify", SlotOf(&IConnectionPoint::notify), 5},
  };
  // EXPECT rather than ASSERT, so every misplaced method is reported in one run and not only the
  // first.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slot, c.expected);
  }
}

// Compares the stored identifier bytes with literal tables, byte by byte, so a word written in the
// wrong byte order is caught.
TEST(Vst3Declarations, IdentifiersAreBigEndianWordsOnLinux)
{
  const unsigned char component[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                       0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
  // memcmp over all 16 bytes, so a difference anywhere in the identifier fails the check.
  EXPECT_EQ(std::memcmp(IComponent::kIid.bytes, component, 16), 0);
  const unsigned char unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(FUnknown::kIid.bytes, unknown, 16), 0);
  // MakeUid takes four 32-bit words, and UidToString prints the bytes in stored order as uppercase
  // hex. Because each word comes out most significant byte first (0x1A2B3C4D gives "1A2B3C4D"),
  // the bytes are in big-endian order.
  EXPECT_EQ(tqhost::UidToString(MakeUid(0x1A2B3C4D, 0x5E6F7081, 0x92A3B4C5, 0xD6E7F809)), "1A2B3C4D5E6F708192A3B4C5D6E7F809");
}

// One text conversion case: the UTF-8 input, the UTF-16 it must become, and the UTF-8 read back
// from that UTF-16.
struct TextCase
{
  const char* name;
  // The input; it may hold invalid or truncated sequences.
  std::string utf8;
  // Malformed input is expected to appear here as a single U+FFFD per bad sequence.
  std::u16string utf16;
  std::string back; // what reading the UTF-16 gives
};

TEST(Vst3Strings, Utf8AndUtf16RoundTrip)
{
  // The literal is split after \xFF because a hex escape swallows every following hex digit, and
  // "b" is one. The cut and overlong cases each collapse to one U+FFFD, so reading it back gives
  // its three-byte UTF-8 form EF BF BD instead of the original bytes.
  const TextCase cases[] = {
    {"ascii", "Loudness Trim", u"Loudness Trim", "Loudness Trim"},
    {"two-byte", "Spur \xC3\x9C", u"Spur \u00DC", "Spur \xC3\x9C"},
    {"surrogate pair", "\xF0\x9F\x8E\xB8 Gtr", u"\U0001F3B8 Gtr", "\xF0\x9F\x8E\xB8 Gtr"},
    {"invalid byte", "a\xFF" "b", u"a\uFFFD" "b", "a\xEF\xBF\xBD" "b"},
    {"cut sequence", "a\xE2\x82", u"a\uFFFD", "a\xEF\xBF\xBD"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Zero-filled, so std::u16string(out) stops at the terminator that the conversion leaves.
    String128 out = {};
    // The capacity 128 counts the terminator.
    CopyUtf8ToUtf16(c.utf8, out, 128);
    EXPECT_EQ(std::u16string(out), c.utf16);
    // The read-back is bounded by the same capacity of 128 units.
    EXPECT_EQ(Utf16ToUtf8(out, 128), c.back);
  }
}

TEST(Vst3Strings, LongTextIsCutToTheBufferAndTerminated)
{
  // Longer than the buffer, so the text must be cut.
  const std::string longText(300, 'x');
  String128 out;
  // Filled with '?' rather than zeros, so the check below passes only if CopyUtf8ToUtf16 writes
  // its own terminator.
  std::fill(std::begin(out), std::end(out), u'?');
  CopyUtf8ToUtf16(longText, out, 128);
  // 300 characters into 128 units gives 127 characters plus the terminator.
  EXPECT_EQ(std::u16string(out), std::u16string(127, u'x'));

  // A pair that would straddle the end is dropped whole, not split.
  char16 small[3];
  // A capacity of 3 leaves 2 units before the terminator. 'a' uses one, and the pair needs two, so
  // only 'a' fits.
  CopyUtf8ToUtf16("a\xF0\x9F\x8E\xB8", small, 3);
  EXPECT_EQ(std::u16string(small), u"a");

  // 0xD800 is a high surrogate with no low surrogate after it. The 'b' that follows must still
  // come through.
  const char16 loneHigh[] = {u'a', 0xD800, u'b', 0};
  // The length 4 includes the terminating zero.
  EXPECT_EQ(Utf16ToUtf8(loneHigh, 4), "a\xEF\xBF\xBD" "b");
}
} // namespace
