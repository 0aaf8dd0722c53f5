#ifndef KOVRENA_FOUNDATION_TEXTO_H
#define KOVRENA_FOUNDATION_TEXTO_H

#include <stdarg.h>
#include <stddef.h>

#include <string>

class Fila;

// Heap strings: NUL-terminated text from the malloc family, released with free
// by whoever holds it last. NULL is the empty string for the appending functions.

// Appends text to *destino (reallocating it). Returns the new block size,
// that is old length + appended length + 1 (one more than the new length);
// the current length when texto is NULL; 0 on allocation failure, *destino
// unchanged. stringcatFormato counts the same way.
int stringcat(char** destino, const char* texto);
// printf-style append. Returns the new block size; 0 when formato is NULL or on failure.
int stringcatFormato(char** destino, const char* formato, ...) __attribute__((format(printf, 2, 3)));
char* duplica(const char* texto);
// printf-style into saida, cut at the format's length plus folga - 1
// characters; false on a format error or when memory runs out. Short
// expansions stay on the stack: a large block asked of malloc per call makes
// it consolidate its free lists every time.
bool formataLimitado(std::string& saida, size_t folga, const char* formato, va_list args);

// Copies and cuts (new heap strings).
char* SubStr(const char* texto, int n);    // n = 0: whole text; n < 0: empty
char* substr(const char* texto, int n);    // n <= 0: empty
char* substringbetween(char* texto, char* inicio, char* fim);
char* strreplace(const char* texto, const char* padrao, const char* substituto);
int ReplaceStr(char* texto, char* padrao, char* substituto, char** saida);
char* ReplaceAllCharPtr(char* texto, char* padrao, char* substituto);
// "&", "<", ">" escaped (quotes stay). NULL for NULL or "" (callers that need
// an empty text for "" handle that themselves).
char* EscapeXML(char* texto);
char* HexChar(unsigned char* bytes, int n);
// The one masking rule for secrets in the log: keeps 3 characters at each end
// of a text of 12 or more, 2 of 10 or 11, 1 of 5 to 9, none below 5.
char* mascaraDados(char* texto, char preenchimento);

// In place; NULL passes through.
char* strim(char* texto);
char* strimEnd(char* texto);
char* somenteDigitos(char* texto);   // texts over 100 characters stay untouched

// Conversions.
char* AnsiToUTF8(char* texto);       // releases texto
// Length of the UTF-8 sequence at p (1 to 4), 0 when it is not a valid one
// (overlong forms, surrogates, code points above U+10FFFF, a cut sequence).
int tamanhoUTF8(const unsigned char* p);
// Texts from the host are UTF-8 or Latin-1: valid UTF-8 sequences are kept,
// any other byte is read as the Latin-1 character it stands for.
std::string comoUTF8(const char* ini, const char* fim);
// A host text as XML character data or attribute value, for texts joined by
// hand: read as above, the five markup characters escaped, and characters
// XML cannot carry (controls other than TAB, LF, CR) written as a space.
std::string textoParaXML(const std::string& texto);
char* UTF8ToAnsi(char* texto);       // in place
int strlen_utf8(char* texto, int maximo);
// Byte offset of character n (from 0). n = 0 gives the byte length of the
// whole text, not 0.
int index_utf8(char* texto, int n);

// Tokens of KEY:value|KEY:value configuration strings.
int PegaToken(char parada, const char* texto, char** saida);
int CopiaToken(char parada, const char* texto, char* buffer, unsigned long tamanho);

// Lists of heap strings in a Fila.
Fila* split(const char* texto, const char* separador);
void ApagaListaGenerica(Fila* lista);

// Rarely used helpers kept from the old module.
int sprintx(char** destino, const char* formato, ...) __attribute__((format(printf, 2, 3)));
std::wstring charToWstring(const char* texto);
char* ParseControlCharacters(const char* texto);
char* InsertControlCharacters(const char* texto);
char* SubStrTokenEnd(const char* texto, const char* paradas);
char* RecuperaStringCompleta(const char* texto, int* tamanho);
// The n-th occurrence of c (from 1); for c = 0 only n = 1 finds the terminator.
const char* strchr_ocurrence(const char* texto, char c, int n);
int containsExactSubstring(const char* a, const char* b);
// Value of the leading digits among the first n characters; INT_MAX when it
// does not fit.
int miniInt(const char* texto, int n);
int CopiaTokenDefinido(char parada, const char* texto, char* buffer, int n);
int CopiaResto(const char* texto, char** saida);
int TamanhoToken(char parada, const char* texto);
char* BuscaParametroToken(const char* texto, const char* nome, char parada);
char* BuscaParametroIndice(int n, const char* texto);

#endif
