/*
 * Holds one state's settings in memory: numeric options, fixed text arrays, two heap keys, a list
 * of web-service addresses, a list of activities and the technical responsible. Heap texts go
 * through two helpers that free the old text and keep a private copy, so callers keep their own
 * strings. configura sets the code first, because the two-digit text and the default abbreviation
 * are derived from it. After that, options arrive by name through configuraParametro or are taken
 * from another record of the same code through set.
 */
#include "config/configuracao_uf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/empresa.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/digitos.h"
#include "foundation/fila.h"
#include "foundation/texto.h"

namespace {

// NULL clears the text, but "" is kept as an empty text, unlike defineValor. The old text is freed
// first, so valor must not point into it.
void trocaTexto(char** destino, const char* valor) {
    free(*destino);
    *destino = valor ? duplica(valor) : nullptr;
}

// The setters' rule: NULL or "" leaves the value unset.
void defineValor(char** destino, const char* valor) {
    free(*destino);
    *destino = (valor && *valor) ? duplica(valor) : nullptr;
}

// The table ends at a 0 entry, so code 0 is never found.
bool codigoNaTabela(int codigo) {
    for (int i = 0; uf_codigo[i] != 0; i++) {
        if (uf_codigo[i] == codigo) return true;
    }
    return false;
}

}  // namespace

configuracao_webservice::configuracao_webservice() : servico(nullptr), versao(nullptr), enderecoServico(nullptr) {}

configuracao_webservice::~configuracao_webservice() {
    free(servico);
    free(versao);
    free(enderecoServico);
}

// NULL keeps the present text, while "" replaces it with an empty one; a new address can thus be
// set without repeating service and version.
void configuracao_webservice::configura(const char* novoServico, const char* novaVersao, const char* novoEndereco) {
    if (novoServico) trocaTexto(&servico, novoServico);
    if (novaVersao) trocaTexto(&versao, novaVersao);
    if (novoEndereco) trocaTexto(&enderecoServico, novoEndereco);
}

// Both texts must match exactly, case included. An entry whose service or version is still unset
// matches nothing.
bool configuracao_webservice::isWebService(const char* s, const char* v) const {
    return s && v && servico && versao && strcmp(s, servico) == 0 && strcmp(v, versao) == 0;
}

responsavel_tecnico::responsavel_tecnico()
    : CNPJ(nullptr), Contato(nullptr), Email(nullptr), Fone(nullptr), IdCSRT(nullptr), CSRT(nullptr) {}

responsavel_tecnico::~responsavel_tecnico() {
    free(CNPJ);
    free(Contato);
    free(Email);
    free(Fone);
    free(IdCSRT);
    free(CSRT);
}

void responsavel_tecnico::setCNPJ(const char* valor) { defineValor(&CNPJ, valor); }
void responsavel_tecnico::setContato(const char* valor) { defineValor(&Contato, valor); }
void responsavel_tecnico::setEmail(const char* valor) { defineValor(&Email, valor); }
void responsavel_tecnico::setFone(const char* valor) { defineValor(&Fone, valor); }
void responsavel_tecnico::setIdCSRT(const char* valor) { defineValor(&IdCSRT, valor); }
void responsavel_tecnico::setCSRT(const char* valor) { defineValor(&CSRT, valor); }

// Pieces are taken by position: "123|Ana" gives n = 2, so only CNPJ and Contato are set and the
// other four stay. The setters copy their pieces, which is why the list can be released at the
// end.
void responsavel_tecnico::setString(const char* texto) {
    Fila* pecas = split(texto, "|");
    int n = Fila::length(pecas);
    if (n > 0) setCNPJ(static_cast<char*>(pecas->peek(0)));
    if (n > 1) setContato(static_cast<char*>(pecas->peek(1)));
    if (n > 2) setEmail(static_cast<char*>(pecas->peek(2)));
    if (n > 3) setFone(static_cast<char*>(pecas->peek(3)));
    if (n > 4) setIdCSRT(static_cast<char*>(pecas->peek(4)));
    if (n > 5) setCSRT(static_cast<char*>(pecas->peek(5)));
    ApagaListaGenerica(pecas);
}

// Unset values still leave their bar, so positions hold for setString: with only CNPJ "1" and Fone
// "9" set, the result is "1|||9||".
char* responsavel_tecnico::getString() const {
    char* r = nullptr;
    stringcatFormato(&r, "%s|%s|%s|%s|%s|%s", CNPJ ? CNPJ : "", Contato ? Contato : "", Email ? Email : "",
                     Fone ? Fone : "", IdCSRT ? IdCSRT : "", CSRT ? CSRT : "");
    return r;
}

configuracao_uf::configuracao_uf()
    : codigo(0),
      webServices(new Fila()),
      atividades(new Fila()),
      contingenciaOffline(0),
      imprimirUmaViaContingencia(0),
      idToken(0),
      tpAmb(0),
      chaveParceiro(nullptr),
      chaveAcesso(nullptr),
      idTokenNFCe(0),
      responsavel(nullptr) {
    codigoTexto[0] = '\0';
    sigla[0] = '\0';
    CSC[0] = '\0';
    qrcode[0] = '\0';
    consultaChave[0] = '\0';
    CSCNFCe[0] = '\0';
}

// The list holds untyped pointers, so each web service is taken out and deleted through its own
// type, which frees its three texts.
configuracao_uf::~configuracao_uf() {
    while (webServices->length() > 0) delete static_cast<configuracao_webservice*>(webServices->get());
    delete webServices;
    delete atividades;   // the activities belong to whoever inserted them
    delete responsavel;
    free(chaveParceiro);
    free(chaveAcesso);
}

// With novoCodigo 0 or below the old code stays, and codigoTexto and the default abbreviation are
// then derived from that one.
void configuracao_uf::configura(int novoCodigo, const char* novaSigla) {
    if (novoCodigo > 0) codigo = (unsigned int)novoCodigo;
    leCodigoUF();
    if (novaSigla) {
        // At most two characters are kept: "SPX" is stored as "SP".
        snprintf(sigla, sizeof(sigla), "%.2s", novaSigla);
    } else if (codigoNaTabela((int)codigo)) {
        // Reached only for a code in the table; for another code the earlier abbreviation stays.
        snprintf(sigla, sizeof(sigla), "%.2s", uf_cod2sigla((int)codigo));
    }
}

// Names are compared exactly. A NULL valor empties the text arrays, but makes chaveParceiro and
// chaveAcesso NULL, since those two receive valor itself and not texto.
bool configuracao_uf::configuraParametro(const char* nome, const char* valor) {
    if (!nome) return false;
    int numero = ParametroConfiguracaoDB::lerNumero(valor);
    const char* texto = valor ? valor : "";
    if (strcmp(nome, "contingenciaOffline") == 0) contingenciaOffline = numero;
    else if (strcmp(nome, "imprimirUmaViaContingencia") == 0) imprimirUmaViaContingencia = numero;
    else if (strcmp(nome, "idToken") == 0) idToken = numero;
    else if (strcmp(nome, "CSC") == 0) COPIA_CAMPO(CSC, texto);
    else if (strcmp(nome, "qrcode") == 0) COPIA_CAMPO(qrcode, texto);
    else if (strcmp(nome, "consultaChave") == 0) COPIA_CAMPO(consultaChave, texto);
    else if (strcmp(nome, "tpAmb") == 0) tpAmb = numero;
    else if (strcmp(nome, "chaveParceiro") == 0) trocaTexto(&chaveParceiro, valor);
    else if (strcmp(nome, "chaveAcesso") == 0) trocaTexto(&chaveAcesso, valor);
    else if (strcmp(nome, "idTokenNFCe") == 0) idTokenNFCe = numero;
    else if (strcmp(nome, "CSCNFCe") == 0) COPIA_CAMPO(CSCNFCe, texto);
    else return false;
    return true;
}

// Besides a differing code, the record itself is refused: trocaTexto would free the very text it
// is about to copy. Web services, activities and the technical responsible are not copied.
void configuracao_uf::set(const configuracao_uf* outro) {
    if (!outro || outro == this || outro->codigo != codigo) return;
    contingenciaOffline = outro->contingenciaOffline;
    imprimirUmaViaContingencia = outro->imprimirUmaViaContingencia;
    idToken = outro->idToken;
    COPIA_CAMPO(CSC, outro->CSC);
    COPIA_CAMPO(qrcode, outro->qrcode);
    COPIA_CAMPO(consultaChave, outro->consultaChave);
    tpAmb = outro->tpAmb;
    trocaTexto(&chaveParceiro, outro->chaveParceiro);
    trocaTexto(&chaveAcesso, outro->chaveAcesso);
    idTokenNFCe = outro->idTokenNFCe;
    COPIA_CAMPO(CSCNFCe, outro->CSCNFCe);
}

bool configuracao_uf::isUF(const char* valor) const { return valor && strcmp(sigla, valor) == 0; }

// The destructor deletes what is inserted here, so an object must be inserted once and in one
// record only.
void configuracao_uf::insereWebService(configuracao_webservice* ws) {
    if (ws) webServices->put(ws);
}

// The lowest index wins when two entries match. The address returned still belongs to its entry
// and lasts until that entry is reconfigured or destroyed.
const char* configuracao_uf::buscaWebService(const char* servico, const char* versao) const {
    for (int i = 0; i < webServices->length(); i++) {
        configuracao_webservice* ws = static_cast<configuracao_webservice*>(webServices->peek(i));
        if (ws && ws->isWebService(servico, versao)) return ws->endereco();
    }
    return nullptr;
}

void configuracao_uf::insereActividadeEconomica(configuracao_atividadesEconomicas* atividade) {
    if (atividade) atividades->put(atividade);
}

// IdCSRT and CSRT are not required; the other four must be set.
bool configuracao_uf::responsavelTecnicoDisponivel() const {
    return responsavel && responsavel->CNPJ && responsavel->Contato && responsavel->Email && responsavel->Fone;
}

// The remainder keeps the number within the two digits that codigoTexto holds before its NUL: 7
// gives "07". The pointer is to the record's own buffer, rewritten at each call.
const char* configuracao_uf::leCodigoUF() {
    snprintf(codigoTexto, sizeof(codigoTexto), "%02u", codigo % 100);
    return codigoTexto;
}
