/*
 * Turns each call on the web view into a one-key JSON object written as one line of the stream;
 * nothing reaches the other process until Flush pushes the buffered lines out.
 */
#include "PipeWebView.h"

#include <string>

#include <nlohmann/json.hpp>

namespace tq::pagebridge
{
using nlohmann::json;

void PipeWebView::LoadHTML(std::string_view html) { WriteLine(json{{"load", std::string(html)}}); }

void PipeWebView::EvaluateJavaScript(std::string_view script) { WriteLine(json{{"eval", std::string(script)}}); }

void PipeWebView::SetSize(int widthPx, int heightPx) { WriteLine(json{{"size", {widthPx, heightPx}}}); }

void PipeWebView::WriteLine(const json& line)
{
  // An indent of -1 puts the whole object on one line, so the appended newline is the only line
  // break.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), mOut);
}

void PipeWebView::Flush() { std::fflush(mOut); }
} // namespace tq::pagebridge
