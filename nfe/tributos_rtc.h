#ifndef KOVRENA_NFE_TRIBUTOS_RTC_H
#define KOVRENA_NFE_TRIBUTOS_RTC_H

#include <libxml/tree.h>

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/bignum.h"

// The writers of the tax-reform groups: they copy the tax calculator's
// computed values, as text, into groups the document already carries (an
// item's IS and IBSCBS) and into the totals (ISTot, IBSCBSTot, made when
// missing). Each returns 0; 1 when a value it has to copy is missing from
// the reply or is not a string (or "objetos" is not an array), with the
// member's path in *faltando: the build then ends with 996 rather than
// writing an empty element.

// Finds (the builder's search: children first, then deeper) or makes the
// element; a given value replaces its text, taken literally. ordem lists the
// parent's children in schema order: a new element goes before the first
// existing child that comes after it there (NULL: appended).
xmlNodePtr criaGrupoAdicionaConteudo(xmlNodePtr parent, const char* name, const char* value,
                                     const char* const* ordem = nullptr);

int MontaGrupoItemIS(const nlohmann::json& resposta, xmlNodePtr item, int posicao, std::string* faltando = nullptr);
int MontaGrupoItemIBSCBS(const nlohmann::json& resposta, xmlNodePtr item, int posicao, bignum* soma,
                         std::string* faltando = nullptr);
int MontaGrupoTotalIS(const nlohmann::json& resposta, xmlNodePtr total, std::string* faltando = nullptr);
int MontaGrupoTotalIBSCBS(const nlohmann::json& resposta, xmlNodePtr total, bignum soma,
                          std::string* faltando = nullptr);

// A new element inserted before the first child named in seguintes ("*":
// before the first element child), else appended; text taken literally.
xmlNodePtr insereNaPosicao(xmlNodePtr pai, const char* nome, const char* texto,
                           std::initializer_list<const char*> seguintes);

// The calculator's problem reply, used when its answer is empty or not JSON.
extern const char* const RESPOSTA_PADRAO_CALCULADORA;

#endif
