#ifndef KOVRENA_FOUNDATION_JSON_XML_H
#define KOVRENA_FOUNDATION_JSON_XML_H

#include <string>

#include <nlohmann/json.hpp>

class createxml;

// Conversion between the service's JSON and XML layouts. Both directions are
// single-pass scanners with a fixed mapping, not general converters:
//
// JSON to XML: the text must be JSON (RFC 8259; anything else gives null);
// the top-level object's member becomes the root element; an
// object member becomes an element with children; an array of objects
// becomes an element named after the member holding one element
// "<member>Item" per object (an array with no object writes nothing); a
// string, number, true, false or null becomes the text of an element, exactly
// as written in the JSON text (escape sequences are not decoded). Text is
// escaped on output; a member name that is not an XML name refuses the whole
// document.
//
// XML to JSON: every element becomes a member of its parent's object; an
// element with child elements gives an object, any other element a string
// holding its text exactly as written (entities are not decoded), escaped for
// JSON (a byte that is not UTF-8 becomes U+FFFD); repeated elements give
// repeated members (no arrays). Attributes, comments and processing
// instructions are dropped.

// Heap text of canonical XML (no declaration), or null for a null text, a text
// that does not begin with '{', is not JSON, or the mapping cannot carry.
char* parseJSONtoXML(const char* json);
// Converts the object at pos (a '{') into the builder, as an element of that
// name when nome is not empty. Returns the position after the object's '}'
// (what follows it is not read), null when the object is not JSON or cannot
// be converted.
const char* parseBlocoJSONtoXML(createxml* xml, const char* nome, const char* pos);

// Heap JSON text, or null for a null text, one that does not begin with '<',
// or one nested deeper than the scanners allow.
char* parseXMLtoJSON(const char* xml);
// Appends to saida the content of the element that starts at pos (a '<') as a
// JSON object, as the member nome when nome is not empty. Returns the position
// where it stopped, null when pos is not at '<' or the nesting is too deep.
const char* parseBlocoXMLtoJSON(std::string& saida, const char* nome, const char* pos);

// Path readers and writers over an nlohmann value. A path is a list of steps
// separated by '/' ("/EnvioPY/IdDocumento/NumDocumento"); runs of '/' are
// skipped, so /a/b, a/b and //a//b are the same path. A step of decimal digits
// applied to an array is an index (from 0); any other step is a member name.

// Heap text of the value whose member is the path's last step (never an array
// index): compact JSON text, with one pair of surrounding double quotes
// removed (escapes inside stay). Null when absent.
char* getPropertyContentAt(const char* caminho, const nlohmann::json& valor);
char* jsonObtemValor(const nlohmann::json& valor, const char* caminho);
// Copy of the value at the path (the last step may be an array index); a null
// value when the path is null or nothing is there.
nlohmann::json getNodeAt(const char* caminho, const nlohmann::json& valor);
nlohmann::json jsonObtemJson(const nlohmann::json& valor, const char* caminho);
// Stores a string or an integer at the path: every step but the last must
// name an existing object member; the last member is replaced or added (a null
// value there becomes an object first). 1 when stored, 0 when a step is
// missing or does not lead through objects.
int jsonNodeChangeContent(nlohmann::json& valor, const char* caminho, const char* texto);
int jsonNodeChangeContent(nlohmann::json& valor, const char* caminho, int numero);
int jsonIteratorFind(nlohmann::json& valor, const char* caminho, const char* texto);
int jsonIteratorFind(nlohmann::json& valor, const char* caminho, int numero);
// The member's value as heap text, quotes removed; null when absent.
char* jsonNodeGetContent(const nlohmann::json& objeto, const char* membro);

bool emptyStr(const char* texto);

// The text as one JSON string, quotes included, escaped per RFC 8259 (NULL
// gives ""), the same escaping the XML-to-JSON converter writes.
std::string textoJSON(const char* texto);
// The same for a text of known length: a NUL inside is written as \u0000.
std::string textoJSON(const std::string& texto);

#endif
