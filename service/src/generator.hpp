#pragma once
// Name generators: turn a phrase into candidate identifiers (snake_case) with their meaning.

#include "dictionary.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::service {

struct Candidate {
  std::string translation; // snake_case identifier
  std::string meaning;
};

struct Generated {
  std::vector<Candidate> names;
  bool fallback = false; // a stand-in answer (the model failed); worth asking again later
};

class NameGenerator {
public:
  virtual ~NameGenerator() = default;
  // Up to `limit` distinct names, best first.
  virtual Generated generate(std::string_view phrase, std::size_t limit) = 0;
};

// Segments the phrase with CC-CEDICT and joins the word glosses.
class DictionaryGenerator : public NameGenerator {
public:
  explicit DictionaryGenerator(const Dictionary& dict) : dict_(dict) {}
  Generated generate(std::string_view phrase, std::size_t limit) override;

  // The chosen segmentation, for tests and the meaning text.
  std::vector<std::string> segment(std::string_view phrase) const;

private:
  const Dictionary& dict_;
};

struct LlmOptions {
  std::string url; // chat-completions endpoint, or the API base it sits under
  std::string model;
  std::string apiKey; // from the environment only
  std::chrono::milliseconds timeout{10000};
};

// Asks an OpenAI-compatible chat-completions API; on any failure answers with the fallback.
class LlmGenerator : public NameGenerator {
public:
  LlmGenerator(LlmOptions options, NameGenerator& fallback);
  Generated generate(std::string_view phrase, std::size_t limit) override;

private:
  LlmOptions opt_;
  NameGenerator& fallback_;
};

// "userName" / "User-Name" -> "user_name"; empty when the text cannot be an identifier.
std::string toSnakeIdentifier(std::string_view text);
// Past participle of an English verb: delete -> deleted, stop -> stopped, send -> sent.
std::string pastParticiple(std::string_view verb);

} // namespace vantrel::service
