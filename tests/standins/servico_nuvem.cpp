/*
 * Plays a cloud service for fiscal documents in-process: an HTTP server started with a generated
 * certificate answers SOAP 1.2, token login and JSON routes. Each request is parsed, recorded for
 * later inspection, and then answered from a queued answer, an installed handler or a reply built
 * from what was received before. Login must come before the JSON routes, which accept just the
 * access tokens it issued and that have not been revoked. Documents answered as authorised feed
 * later key queries, cancellations and number voiding. ServicoNuvem and ServicoNFSe each guard
 * their state with their own mutex, so helpers that lock must be called without it held.
 */
#include "servico_nuvem.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <map>
#include <set>
#include <fstream>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace standin {

namespace {

const char* const SOAP12 = "http://www.w3.org/2003/05/soap-envelope";
const char* const DECLARACAO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope";

// Escapes text for element content; quotes are left alone, so the result does not suit attribute
// values. A carriage return becomes a character reference because an XML parser would turn a
// literal one into a line feed.
std::string escapa(const std::string& t) {
    std::string r;
    for (char c : t) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '\r': r += "&#13;"; break;
            default: r += c;
        }
    }
    return r;
}

// Returns the digest as 32 lowercase hex digits, high half of each byte first: byte 0xAF gives
// "af". leEnvelope compares this text directly with EmpCK, so the case matters.
std::string md5(const std::string& dados) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dados.data(), dados.size(), d, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string r;
    for (unsigned i = 0; i < n; i++) {
        r += hex[d[i] >> 4];
        r += hex[d[i] & 15];
    }
    return r;
}

// Turns standard base64 into the URL alphabet without padding, the form used in signed tokens. A
// 32-byte MAC gives 44 characters ending in one '=', so 43 remain.
std::string base64url(const unsigned char* d, size_t n) {
    std::string b = base64(std::string((const char*)d, n));
    for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

// Reverses base64url: restores the standard alphabet and the '=' padding up to a multiple of four,
// then decodes. On failure it returns false and leaves saida untouched.
bool decodificaBase64url(std::string t, std::string* saida) {
    for (char& c : t) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (t.size() % 4) t += '=';
    std::string r(t.size(), '\0');
    int n = EVP_DecodeBlock((unsigned char*)&r[0], (const unsigned char*)t.data(), (int)t.size());
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so these must be cut off. "YWI"
    // becomes "YWI=", decodes to 3 bytes, and with pad 1 shrinks to the 2 bytes "ab".
    size_t pad = 0;
    for (size_t i = t.size(); i > 0 && t[i - 1] == '='; i--) pad++;
    r.resize((size_t)n - pad);
    *saida = r;
    return true;
}

// Finds the first direct child element with this local name, whatever its prefix. A null parent
// gives null, which lets leEnvelope chain lookups and test just the last result.
xmlNodePtr filhoElemento(xmlNodePtr pai, const char* nome) {
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && strcmp((const char*)n->name, nome) == 0) return n;
    return nullptr;
}

// Returns the node's text with entities already resolved, so a document carried as escaped text
// comes out as plain XML. A null node gives "". libxml2 allocates the buffer, hence the copy
// before xmlFree.
std::string conteudo(xmlNodePtr n) {
    if (!n) return "";
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? (const char*)c : "";
    xmlFree(c);
    return r;
}

// Compares the literal prefix, not the namespace URI: the same namespace under another prefix is
// refused.
bool prefixoNs7(xmlNodePtr n) {
    return n && n->ns && n->ns->prefix && strcmp((const char*)n->ns->prefix, "ns7") == 0;
}

// Reads the request as the service does; false with the reason.
bool leEnvelope(EnvioSoap& e, const std::map<std::string, std::string>& acessoPorParceiro) {
    // The comparison is exact, including case and the single space before charset.
    if (e.tipoConteudo != "application/soap+xml; charset=utf-8") {
        e.erroEnvelope = "tipo de conteudo " + e.tipoConteudo;
        return false;
    }
    // The body must start with these very bytes, so a byte order mark, a line break after the
    // declaration or another envelope prefix is refused before any parsing.
    if (e.corpo.compare(0, strlen(DECLARACAO), DECLARACAO) != 0) {
        e.erroEnvelope = "declaracao ou envelope fora do lugar";
        return false;
    }
    // The bare namespace "Kovrena" only makes libxml2 warn.
    xmlDocPtr doc = xmlReadMemory(e.corpo.data(), (int)e.corpo.size(), "soap.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!doc) {
        e.erroEnvelope = "XML invalido";
        return false;
    }
    // Set to true just at the end of the block, so each break below reports failure with the
    // reason already stored in erroEnvelope.
    bool ok = false;
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    // A loop that runs once, so that each break lands on xmlFreeDoc and the parsed tree is
    // released on all paths.
    do {
        if (!raiz || strcmp((const char*)raiz->name, "Envelope") != 0 || !raiz->ns ||
            strcmp((const char*)raiz->ns->href, SOAP12) != 0) {
            e.erroEnvelope = "sem envelope SOAP 1.2";
            break;
        }
        // Prefix and URI pairs in the order in which the root must declare them. libxml2 keeps
        // nsDef in document order, so walking both lists side by side checks the order too.
        static const char* const esperado[][2] = {
            {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope"},
            {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding"},
            {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
            {"xsd", "http://www.w3.org/2001/XMLSchema"},
            {"ns7", "Kovrena"},
        };
        xmlNsPtr ns = raiz->nsDef;
        bool ordem = true;
        for (const auto& p : esperado) {
            if (!ns || !ns->prefix || strcmp((const char*)ns->prefix, p[0]) != 0 || strcmp((const char*)ns->href, p[1]) != 0) {
                ordem = false;
                break;
            }
            ns = ns->next;
        }
        // A non-null ns after the five matches means that the root declares a sixth namespace,
        // which is refused as well.
        if (!ordem || ns) {
            e.erroEnvelope = "prefixos fora de ordem";
            break;
        }
        xmlNodePtr corpo = filhoElemento(raiz, "Body");
        // Body must be the sole child node of the envelope. Blanks between tags are text nodes
        // here, since the parser was not told to drop them, so an indented envelope also fails.
        if (!corpo || raiz->children != corpo || corpo->next) {
            e.erroEnvelope = "Body";
            break;
        }
        // The path selects the vocabulary: operation, parameter and third header field have other
        // names on the import route.
        const bool importacao = e.caminho == "/aimportacao.aspx";
        xmlNodePtr op = filhoElemento(corpo, importacao ? "Importacao.Execute" : "recepcao.Execute");
        xmlNodePtr param = filhoElemento(op, importacao ? "Importacaorecepcao" : "Kovrenarecepcao");
        // This also covers absent elements, because prefixoNs7 returns false for null.
        if (!prefixoNs7(op) || !prefixoNs7(param)) {
            e.erroEnvelope = "operacao";
            break;
        }
        xmlNodePtr cab = filhoElemento(param, "Cabecalho");
        xmlNodePtr info = filhoElemento(param, "Informacoes");
        xmlNodePtr dados = filhoElemento(param, "Dados");
        // The three groups must be adjacent, in this order, with nothing before, between or after
        // them. The null tests on info and dados stand before their next pointers are read.
        if (!cab || param->children != cab || cab->next != info || !info || info->next != dados || !dados ||
            dados->next) {
            e.erroEnvelope = "grupos";
            break;
        }
        xmlNodePtr pk = filhoElemento(cab, "EmpPK");
        xmlNodePtr ck = filhoElemento(cab, "EmpCK");
        xmlNodePtr co = filhoElemento(cab, importacao ? "EmpCNPJ" : "EmpCO");
        // The credentials must follow one another directly, with the third one closing the header.
        if (!pk || !ck || !co || pk->next != ck || ck->next != co || co->next) {
            e.erroEnvelope = "cabecalho";
            break;
        }
        e.empPK = conteudo(pk);
        e.empCK = conteudo(ck);
        (importacao ? e.empCNPJ : e.empCO) = conteudo(co);
        e.texto = conteudo(filhoElemento(info, "Texto"));
        xmlNodePtr item = filhoElemento(dados, "DadosItem");
        // One request carries exactly one item; a second item or trailing text is refused.
        if (!item || item->next) {
            e.erroEnvelope = "um DadosItem";
            break;
        }
        e.documento = conteudo(filhoElemento(item, "Documento"));
        xmlNodePtr par = filhoElemento(item, "Parametros");
        // An empty Parametros element counts as having no parameters, the same as an absent one.
        e.temParametros = par && par->children;
        e.parametros = conteudo(par);
        auto it = acessoPorParceiro.find(e.empPK);
        // The sender proves its access key without sending it: EmpCK must be the MD5 of that key
        // followed by the document text, and the key is looked up by EmpPK. The digest covers the
        // unescaped document. A mismatch or an unknown partner leaves the envelope valid, and the
        // callers decide how to refuse it.
        e.digestConfere = it != acessoPorParceiro.end() && md5(it->second + e.documento) == e.empCK &&
                          e.empCK.size() == 32;
        ok = true;
    } while (false);
    xmlFreeDoc(doc);
    return ok;
}

// Yields varied but repeatable text: the digest depends just on n, and the call counter shifts
// each letter by 7 places in the alphabet of 62. The shift repeats after 62 calls, so atendeLogin
// puts a running number in front to keep tokens distinct. The counter has no lock of its own;
// atendeLogin calls this while holding the mutex.
std::string aleatorio(int n) {
    static const char letras[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char b[64];
    EVP_Digest(&n, sizeof n, b, nullptr, EVP_sha256(), nullptr);
    std::string r;
    static unsigned contador = 0;
    contador++;
    for (int i = 0; i < n; i++) r += letras[(b[i % 32] + contador * 7 + i) % 62];
    return r;
}

}  // namespace

// Builds the usual answer, with HTTP status 200 even for refusals: the outcome is in Codigo. Each
// receipt is XML placed as escaped text inside Documento, so its tags appear as &lt; and &gt; in
// the body, which is the form autoriza searches for.
RespostaSoap RespostaSoap::codigo(int codigo, const std::string& descricao, const std::vector<std::string>& recibos) {
    std::string c = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + std::string(SOAP12) +
                    "\"><SOAP-ENV:Body><recepcao.ExecuteResponse xmlns=\"Kovrena\"><Mensagem><MensagemItem><Codigo>" +
                    std::to_string(codigo) + "</Codigo><Descricao>" + escapa(descricao) + "</Descricao>";
    // Without receipts the Documentos group is left out altogether instead of being sent empty.
    if (!recibos.empty()) {
        c += "<Documentos>";
        for (const std::string& r : recibos) c += "<DocumentosItem><Documento>" + escapa(r) + "</Documento></DocumentosItem>";
        c += "</Documentos>";
    }
    c += "</MensagemItem></Mensagem></recepcao.ExecuteResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    RespostaSoap r;
    r.http = Resposta(200, c);
    r.http.cabecalho("Content-Type", "application/soap+xml; charset=utf-8");
    return r;
}

// Sends a body as it stands, with no escaping, no envelope and no content type set here, for
// answers that a SOAP client cannot read as normal ones.
RespostaSoap RespostaSoap::bruta(const std::string& corpo, int status) {
    RespostaSoap r;
    r.http = Resposta(status, corpo);
    return r;
}

RespostaSoap RespostaSoap::derrubada() {
    RespostaSoap r;
    r.http = Resposta::derrubada();
    return r;
}

// Builds one receipt. The processed XML travels in base64, so it needs no escaping at this level,
// and its element is omitted when docXML is empty.
std::string reciboServico(const std::string& modelo, int sitCodigo, const std::string& descricao,
                          const std::string& docXML) {
    std::string r = "<Documento><DocModelo>" + escapa(modelo) + "</DocModelo>";
    if (!docXML.empty()) r += "<DocXMLBase64>" + base64(docXML) + "</DocXMLBase64>";
    r += "<Situacao><SitCodigo>" + std::to_string(sitCodigo) + "</SitCodigo><SitDescricao>" + escapa(descricao) +
         "</SitDescricao></Situacao></Documento>";
    return r;
}

// The elements go in unescaped, so the caller must pass well-formed XML.
std::string reciboConsulta(const std::string& elementos) {
    return "<Documento>" + elementos + "</Documento>";
}

namespace {

// The elements of an answer file, without the blanks between its tags.
std::string semBrancosEntreTags(const std::string& xml) {
    std::string r;
    for (size_t i = 0; i < xml.size(); i++) {
        if (xml[i] == '>') {
            // Blanks go just when the next visible character opens a tag. "<a>  <b>" becomes
            // "<a><b>", while "<a> x</a>" keeps the blank because it belongs to text.
            size_t j = xml.find_first_not_of(" \t\r\n", i + 1);
            r += '>';
            if (j != std::string::npos && xml[j] == '<') {
                // One short of the '<', because the loop's increment then lands on it.
                i = j - 1;
                continue;
            }
        } else {
            r += xml[i];
        }
    }
    size_t i = r.find_first_not_of(" \t\r\n"), f = r.find_last_not_of(" \t\r\n");
    return i == std::string::npos ? "" : r.substr(i, f - i + 1);
}

// Reads the file in binary so that its bytes and line ends stay unchanged. An empty file is a
// success with empty text; false means that it could not be opened.
bool leTexto(const std::string& caminho, std::string* texto) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *texto = s.str();
    return true;
}

}  // namespace

// Loads both sample answers and wraps each as a receipt. The outputs are written after both files
// have been read, so a failure leaves the two strings as they were.
bool respostasDeExemplo(const std::string& pasta, std::string* certificado, std::string* empresa) {
    std::string c, e;
    if (!leTexto(pasta + "/servico_certificado.xml", &c) || !leTexto(pasta + "/servico_empresa.xml", &e)) return false;
    *certificado = reciboConsulta(semBrancosEntreTags(c));
    *empresa = reciboConsulta(semBrancosEntreTags(e));
    return true;
}

// membros is raw JSON, one or more members without the outer braces; it is appended after a comma,
// or left out when empty. The code is a number turned into text, so leading zeros cannot be
// expressed: 420 gives "420", not "0420".
std::string respostaDadosPY(int codigo, const std::string& membros) {
    return "{\"Encabezado\":{\"CodMensaje\":\"" + std::to_string(codigo) + "\",\"DescMensaje\":\"Consulta procesada\"}" +
           (membros.empty() ? "" : "," + membros) + "}";
}

// Just the status varies. The key is fixed, so different calls describe the same document.
std::string nfeProcNFCe(int cStat) {
    return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe35240111222333000181"
           "650010000000151000000159\" versao=\"4.00\"><ide><mod>65</mod><tpEmis>1</tpEmis></ide></infNFe></NFe>"
           "<protNFe versao=\"4.00\"><infProt><cStat>" +
           std::to_string(cStat) + "</cStat></infProt></protNFe></nfeProc>";
}

namespace {

// The moment of receipt as the service writes it, in Brasília's offset.
std::string momentoRecebimento() {
    // Shifts the clock by three hours and formats it as UTC, which makes the result independent of
    // the machine's time zone: 15:00 UTC is written as 12:00 with -03:00.
    time_t agora = time(nullptr) - 3 * 3600;
    struct tm t;
    gmtime_r(&agora, &t);
    char b[32];
    strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S-03:00", &t);
    return b;
}

// A protocol number of its own for every authorisation: 15 digits, "1", the
// state (35), the year, then a sequence that starts apart in each run.
std::string novoProtocolo() {
    // The seed takes the last five digits of the clock times 100000. A run started at 1700012345
    // seeds 1234500000, and its first number is 1234500001. It is atomic because this function
    // takes no lock and may run in several request threads.
    static std::atomic<unsigned long long> sequencia{(unsigned long long)(time(nullptr) % 100000) * 100000ULL};
    time_t agora = time(nullptr);
    struct tm t;
    gmtime_r(&agora, &t);
    char b[32];
    // Three fixed digits, two for the year and ten for the sequence make 15. The modulo keeps the
    // sequence from outgrowing its ten places. With the seed above, a 2024 run starts at
    // 135241234500001.
    snprintf(b, sizeof b, "135%02d%010llu", t.tm_year % 100, ++sequencia % 10000000000ULL);
    return b;
}

}  // namespace

// One answer for an unknown partner and for a wrong digest, so the client cannot tell which of the
// two failed. It is still HTTP 200.
RespostaSoap recusaCredenciais() {
    return RespostaSoap::codigo(203, "Rejeição: chave de acesso ou de parceiro inválida para a empresa");
}

namespace {
// Plain text search for the first tag written without attributes; an absent or unclosed tag gives
// "". The opening bracket is part of the search, so "Serie" does not match inside RPSSerie. The
// content is returned as written, with entities not resolved. The 2 skips the brackets around the
// name.
std::string entre(const std::string& t, const std::string& tag) {
    size_t i = t.find("<" + tag + ">");
    if (i == std::string::npos) return "";
    i += tag.size() + 2;
    size_t f = t.find("</" + tag + ">", i);
    return f == std::string::npos ? "" : t.substr(i, f - i);
}
}  // namespace

// Tells an issuing request from a query. Whatever is not an RPS is handled as a query by
// respostaNFSe and by ServicoNFSe::responde.
bool ehRPS(const EnvioSoap& envio) {
    return envio.documento.find("<RPS>") != std::string::npos && envio.documento.find("<Consulta>") == std::string::npos;
}

// Answers from its arguments alone, keeping no state. An RPS is issued at once; a query succeeds
// if anteriores holds an RPS with the same number and series. These are compared as text, so "015"
// and "15" differ.
RespostaSoap respostaNFSe(const EnvioSoap& envio, const std::vector<EnvioSoap>& anteriores) {
    std::string numero, serie;
    if (ehRPS(envio)) {
        numero = entre(envio.documento, "RPSNumero");
        serie = entre(envio.documento, "RPSSerie");
    } else {
        numero = entre(envio.documento, "NumeroInicial");
        serie = entre(envio.documento, "Serie");
        bool recebido = false;
        for (const EnvioSoap& a : anteriores)
            recebido = recebido || (ehRPS(a) && entre(a.documento, "RPSNumero") == numero &&
                                    entre(a.documento, "RPSSerie") == serie);
        if (!recebido) return RespostaSoap::codigo(217, "RPS nao encontrado");
    }
    // Issue and query share this receipt, and its values derive from the RPS number, so both give
    // the same result: RPS 15 becomes NFS-e 915 with verification code CV15.
    const std::string recibo = "<Documento><DocModelo>NFSE</DocModelo><DocNumero>" + escapa(numero) +
                               "</DocNumero><DocSerie>" + escapa(serie) + "</DocSerie><DocProtocolo>77</DocProtocolo>"
                               "<NFSe><NFSeNumero>9" + escapa(numero) + "</NFSeNumero><NFSeCodVerificacao>CV" +
                               escapa(numero) + "</NFSeCodVerificacao></NFSe><Situacao><SitCodigo>100</SitCodigo>"
                               "<SitDescricao>NFS-e gerada</SitDescricao></Situacao></Documento>";
    return RespostaSoap::codigo(100, "Lote processado", {recibo});
}

// While on, the first copy of an RPS is held in emProcessamento and its answer is dropped;
// concluiProcessamento issues it later.
void ServicoNFSe::processaDevagar(bool d) {
    std::lock_guard<std::mutex> t(mutex);
    devagar = d;
}

// Turns each held RPS into one NFS-e. Queries find it from here on, because responde already
// stored its request in primeiro.
void ServicoNFSe::concluiProcessamento() {
    std::lock_guard<std::mutex> t(mutex);
    for (const std::string& k : emProcessamento) nfse[k]++;
    emProcessamento.clear();
}

// Scripts the answer to the next RPS, first in, first out. With recebido true the service still
// processes the RPS and just the answer is replaced; with false it behaves as if the request had
// never arrived.
void ServicoNFSe::respondeProximoRPS(const RespostaSoap& r, bool recebido) {
    std::lock_guard<std::mutex> t(mutex);
    roteiro.push_back({r, recebido});
}

// Handles one request under the lock. Queries never consume the script. An RPS updates the
// counters and issues, holds or refuses the note before the answer to send is chosen.
RespostaSoap ServicoNFSe::responde(const EnvioSoap& envio) {
    std::lock_guard<std::mutex> t(mutex);
    if (!ehRPS(envio)) {
        const std::string k = entre(envio.documento, "NumeroInicial") + "|" + entre(envio.documento, "Serie");
        // An RPS still being processed counts as not found. Indexing adds a zero entry for an
        // unknown key, which does not alter the sums in emitidas or emitidasDuasVezes.
        if (!nfse[k]) return RespostaSoap::codigo(217, "RPS nao encontrado");
        // A positive count implies that primeiro holds the original RPS, so passing it as the sole
        // earlier request makes respostaNFSe find it.
        return respostaNFSe(envio, {primeiro[k]});
    }
    const std::string numero = entre(envio.documento, "RPSNumero"), serie = entre(envio.documento, "RPSSerie");
    const std::string k = numero + "|" + serie;
    const bool roteirizado = !roteiro.empty();
    // An unscripted request counts as received; the dropped answer here is a placeholder that is
    // not sent in that case.
    Roteiro r{RespostaSoap::derrubada(), true};
    if (roteirizado) {
        r = roteiro.front();
        roteiro.pop_front();
    }
    // Leaves before copias is raised, so an RPS that did not arrive shows up in neither recebidos
    // nor emitidas.
    if (!r.recebido) return r.resposta;
    copias[k]++;
    // A held RPS counts as known, so a resend during slow processing is already a duplicate.
    const bool tem = nfse[k] > 0 || emProcessamento.count(k);
    RespostaSoap propria = respostaNFSe(envio, {});
    // With this setting a duplicate is refused with 539 and issues nothing. With another setting
    // it falls to the last branch and raises nfse again, which emitidasDuasVezes then reports.
    if (tem && duplicado == RECUSA_539) {
        propria = RespostaSoap::codigo(
            100, "Lote processado",
            {"<Documento><DocModelo>NFSE</DocModelo><DocNumero>" + escapa(numero) + "</DocNumero><DocSerie>" +
             escapa(serie) + "</DocSerie><Situacao><SitCodigo>539</SitCodigo><SitDescricao>RPS já informado"
             "</SitDescricao></Situacao></Documento>"});
    } else if (!tem && devagar) {
        // The request is kept now because concluiProcessamento has just the key. The sender gets a
        // dropped answer and must query or resend to learn the outcome.
        primeiro[k] = envio;
        emProcessamento.insert(k);
        propria = RespostaSoap::derrubada();
    } else {
        if (!tem) primeiro[k] = envio;
        nfse[k]++;
    }
    // The script replaces the answer after the state has changed, so a client can see an error for
    // an RPS that was in fact issued.
    return roteirizado ? r.resposta : propria;
}

// Adds up the copies received for a number across all series. The whole part of the key before '|'
// is compared, so 1 does not match "15|1", and a number sent with leading zeros is not counted.
int ServicoNFSe::recebidos(int numero) const {
    std::lock_guard<std::mutex> t(mutex);
    int n = 0;
    for (const auto& c : copias) n += c.first.compare(0, c.first.find('|'), std::to_string(numero)) == 0 ? c.second : 0;
    return n;
}

// Counts notes as recebidos counts copies. A held RPS adds nothing until concluiProcessamento
// runs.
int ServicoNFSe::emitidas(int numero) const {
    std::lock_guard<std::mutex> t(mutex);
    int n = 0;
    for (const auto& c : nfse) n += c.first.compare(0, c.first.find('|'), std::to_string(numero)) == 0 ? c.second : 0;
    return n;
}

// Counts the surplus notes, not the affected RPS: counts of 1 and 3 give 2.
int ServicoNFSe::emitidasDuasVezes() const {
    std::lock_guard<std::mutex> t(mutex);
    int n = 0;
    for (const auto& c : nfse) n += c.second > 1 ? c.second - 1 : 0;
    return n;
}

// Authorises the document sent and returns it inside nfeProc together with its protocol. Each call
// draws a new protocol and receipt time, also when atendeSoap rebuilds the answer for a key query.
RespostaSoap autorizaComProcessado(const EnvioSoap& envio) {
    if (!envio.digestConfere) return recusaCredenciais();
    std::string nfe = envio.documento;
    size_t inicio = nfe.find("<NFe");
    // Drops whatever precedes the NFe element, since an XML declaration may not appear inside
    // nfeProc.
    if (inicio != std::string::npos) nfe.erase(0, inicio);
    size_t id = nfe.find("Id=\"NFe");
    // Id="NFe takes 7 characters, and the 44 after it are the key. Without an Id the key stays
    // empty.
    std::string chave = id != std::string::npos ? nfe.substr(id + 7, 44) : "";
    size_t mod = nfe.find("<mod>");
    // Model 55 is reported as NFe; another model, or none, as NFCe.
    const std::string modelo = mod != std::string::npos && nfe.compare(mod + 5, 2, "55") == 0 ? "NFe" : "NFCe";
    std::string processado = "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + nfe +
                             "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic>"
                             "<chNFe>" + chave + "</chNFe><dhRecbto>" + momentoRecebimento() + "</dhRecbto>"
                             "<nProt>" + novoProtocolo() + "</nProt><digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</digVal>"
                             "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
    return RespostaSoap::codigo(100, "Autorizado o uso da NF-e", {reciboServico(modelo, 100, "Autorizado", processado)});
}

// Starts the service. If the certificates or the server fail, it stops with the reason in
// mensagemErro and registers no routes, so a test must check that first.
ServicoNuvem::ServicoNuvem(const std::string& diretorio) {
    if (!geraCertificadosTeste(diretorio, &certificados, &mensagemErro, "nuvem_")) return;
    OpcoesServidor o;
    o.certificado = certificados.certificado;
    o.chave = certificados.chave;
    servidor.reset(new ServidorHTTP(o));
    if (!servidor->ativo()) {
        mensagemErro = servidor->erro();
        return;
    }
    // The handlers keep a pointer to this object, so it must stay at the same address while the
    // server exists.
    auto soap = [this](const Requisicao& r) { return atendeSoap(r); };
    servidor->manipula("POST", "/arecepcao.aspx", soap);
    servidor->manipula("POST", "/aconsultadocumentos.aspx", soap);
    servidor->manipula("POST", "/aimportacao.aspx", soap);
    servidor->manipula("POST", "/oauth2/framework/auth", [this](const Requisicao& r) { return atendeLogin(r); });
    for (const char* rota : {"/aemision.aspx", "/aemisionfw.aspx", "/aeventos.aspx"})
        servidor->manipula("POST", rota, [this](const Requisicao& r) { return atendeJSON(r); });
    servidor->manipula("GET", "/aconsulta.aspx", [this](const Requisicao& r) { return atendeJSON(r); });
}

ServicoNuvem::~ServicoNuvem() {
    // The server goes first, before the queues, maps and mutex that its handlers reach through
    // this.
    servidor.reset();
}

// Registers one company in two indexes: by partner for the SOAP digest in leEnvelope, and by
// cadastro for the token signature in atendeLogin. Registering the same partner again replaces its
// access key for SOAP.
void ServicoNuvem::empresa(const std::string& cadastro, const std::string& acesso, const std::string& parceiro) {
    std::lock_guard<std::mutex> t(mutex);
    acessoPorParceiro[parceiro] = acesso;
    chavesPorCadastro[cadastro] = {acesso, parceiro};
}

// Queued answers go out in order, ahead of the handler and even for invalid envelopes. Key queries
// with good credentials do not reach this queue; they use the one filled by
// enfileiraConsultaChave.
void ServicoNuvem::enfileiraSoap(const RespostaSoap& r) {
    std::lock_guard<std::mutex> t(mutex);
    filaSoap.push_back(r);
}

// The handler replaces all default answering, including the envelope and digest checks, so it must
// look at those flags itself. It runs without the mutex held and may call this object's methods.
// An empty function restores the defaults.
void ServicoNuvem::manipulaSoap(std::function<RespostaSoap(const EnvioSoap&)> m) {
    std::lock_guard<std::mutex> t(mutex);
    manipulador = std::move(m);
}

// Returns a copy taken under the lock, so later requests do not change what the caller holds.
std::vector<EnvioSoap> ServicoNuvem::enviosSoap() const {
    std::lock_guard<std::mutex> t(mutex);
    return envios;
}

// Clears the log alone; authorised and cancelled keys stay known.
void ServicoNuvem::limpaEnviosSoap() {
    std::lock_guard<std::mutex> t(mutex);
    envios.clear();
}

// A queued answer is sent whatever the token's validity, and no access token is issued for that
// login.
void ServicoNuvem::enfileiraLogin(const Resposta& r) {
    std::lock_guard<std::mutex> t(mutex);
    filaLogin.push_back(r);
}

// Includes failed logins, with the fields that could be read before the failure.
std::vector<Login> ServicoNuvem::logins() const {
    std::lock_guard<std::mutex> t(mutex);
    return registroLogins;
}

// Pairs of access and refresh token in order of issue, including those revoked since.
std::vector<std::pair<std::string, std::string>> ServicoNuvem::tokens() const {
    std::lock_guard<std::mutex> t(mutex);
    return emitidos;
}

// Later JSON calls get 401 until a new login. The list of issued pairs stays, so the numbering of
// tokens goes on.
void ServicoNuvem::revogaTokens() {
    std::lock_guard<std::mutex> t(mutex);
    validos.clear();
}

void ServicoNuvem::recusaSempre(bool r) {
    std::lock_guard<std::mutex> t(mutex);
    recusar = r;
}

// Queues are kept per path. A queued answer does not stop atendeJSON from recording the documents
// it receives.
void ServicoNuvem::enfileiraJSON(const std::string& caminho, const Resposta& r) {
    std::lock_guard<std::mutex> t(mutex);
    filaJSON[caminho].push_back(r);
}

std::vector<EnvioJSON> ServicoNuvem::enviosJSON() const {
    std::lock_guard<std::mutex> t(mutex);
    return registroJSON;
}

// Holds the header of each JSON call, refused ones included, whereas enviosJSON lists just the
// accepted calls.
std::vector<std::string> ServicoNuvem::autorizacoesJSON() const {
    std::lock_guard<std::mutex> t(mutex);
    return autorizacoes;
}

void ServicoNuvem::enfileiraConsultaChave(const RespostaSoap& r) {
    std::lock_guard<std::mutex> t(mutex);
    filaConsultaChave.push_back(r);
}

// Keys in order of first authorisation, each listed once even if the document was sent again.
std::vector<std::string> ServicoNuvem::chavesAutorizadas() const {
    std::lock_guard<std::mutex> t(mutex);
    return ordemAutorizados;
}

// Counts valid key queries, also those answered from the queue.
int ServicoNuvem::consultasChave() const {
    std::lock_guard<std::mutex> t(mutex);
    return numeroConsultasChave;
}

namespace {

// The 44 digits after marca in texto, "" when not there.
std::string chaveApos(const std::string& texto, const char* marca) {
    size_t p = texto.find(marca);
    if (p == std::string::npos) return "";
    std::string c = texto.substr(p + strlen(marca), 44);
    // Callers cut model, series and number out of the key by position, so a shorter or non-numeric
    // text must become "" here.
    return c.size() == 44 && c.find_first_not_of("0123456789") == std::string::npos ? c : "";
}

// An answer that authorises: code 100 and a receipt of SitCodigo 100.
bool autoriza(const Resposta& r) {
    // The receipt is escaped text inside the answer, hence the &lt; form. Code 100 alone is not
    // enough, as a processed batch may carry a refused document.
    return r.status == 200 && r.corpo.find("<Codigo>100</Codigo>") != std::string::npos &&
           r.corpo.find("&lt;SitCodigo&gt;100&lt;/SitCodigo&gt;") != std::string::npos;
}

}  // namespace

namespace {

// The name of a document's root element ("" when it has none).
std::string raizDocumento(const std::string& d) {
    // Steps over the declaration, comments and doctype, which open with "<?" or "<!". In "<?xml
    // version=...?><EnvioEvento>" the first '<' is skipped and the name after the second is
    // returned.
    size_t i = 0;
    while ((i = d.find('<', i)) != std::string::npos && i + 1 < d.size() && (d[i + 1] == '?' || d[i + 1] == '!')) i++;
    if (i == std::string::npos) return "";
    size_t f = d.find_first_of(" />\t\r\n", i + 1);
    return f == std::string::npos ? "" : d.substr(i + 1, f - i - 1);
}

// Gives -1 for empty, non-numeric or longer than 12-digit text, so range checks reject it without
// a separate error path.
long long numeroTexto(const std::string& t) {
    return t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos ? -1
                                                                                                : atoll(t.c_str());
}

// campos is inserted as raw XML, so callers escape the values in it; the model and description are
// escaped here.
std::string reciboEventoBR(const std::string& modelo, const std::string& campos, int codigo,
                           const std::string& descricao) {
    return "<Documento><DocModelo>" + escapa(modelo) + "</DocModelo>" + campos + "<DocDhAut>" + momentoRecebimento() +
           "</DocDhAut><Situacao><SitCodigo>" + std::to_string(codigo) + "</SitCodigo><SitDescricao>" +
           escapa(descricao) + "</SitDescricao></Situacao></Documento>";
}

}  // namespace

bool ServicoNuvem::ehEventoBR(const EnvioSoap& envio) {
    const std::string r = raizDocumento(envio.documento);
    return r == "EnvioEvento" || r == "Inutilizacao" || r == "DescartarDocumento";
}

// Keeps a small registry of events against the keys authorised so far. It takes the mutex itself,
// so it must be called without it, as atendeSoap does.
RespostaSoap ServicoNuvem::respostaEventoBR(const EnvioSoap& e) {
    if (!e.digestConfere) return recusaCredenciais();
    const std::string raiz = raizDocumento(e.documento), d = e.documento;
    std::lock_guard<std::mutex> t(mutex);
    // The first number is 2351000000000001. The counter advances even if the request is then
    // refused, and it is shared with reciboEventoPY.
    const std::string protocolo = "235" + std::to_string(1000000000000LL + ++protocolosEvento);
    if (raiz == "EnvioEvento") {
        const std::string chave = entre(d, "ChaAcesso");
        // Characters 20 and 21 of the key hold the model. The length test comes first so that a
        // short key cannot put compare out of range.
        const std::string modelo = chave.size() == 44 && chave.compare(20, 2, "55") == 0 ? "NFe" : "NFCe";
        const std::string campos = "<DocChaAcesso>" + escapa(chave) + "</DocChaAcesso>";
        // Just keys that this service has answered as authorised can be cancelled.
        if (!autorizados.count(chave))
            return RespostaSoap::codigo(100, "Lote processado",
                                        {reciboEventoBR(modelo, campos, 217,
                                                        "Rejeição: NF-e não consta na base de dados da SEFAZ")});
        // The insert both tests and records the cancellation: a second one for the same key gets
        // 573, and later key queries answer 101.
        if (!canceladosBR.insert(chave).second)
            return RespostaSoap::codigo(100, "Lote processado",
                                        {reciboEventoBR(modelo, campos, 573, "Rejeição: Duplicidade de evento")});
        return RespostaSoap::codigo(
            100, "Lote processado",
            {reciboEventoBR(modelo,
                            campos + "<DocProtocolo>" + protocolo +
                                "</DocProtocolo><DocEvenSeq>1</DocEvenSeq><DocEveTp>110111</DocEveTp><DocEveId>ID110111" +
                                escapa(chave) + "01</DocEveId>",
                            135, "Evento registrado e vinculado a NF-e")});
    }
    if (raiz == "Inutilizacao") {
        const std::string modelo = entre(d, "ModeloDocumento").empty() ? "NFCe" : entre(d, "ModeloDocumento");
        const long long serie = numeroTexto(entre(d, "Serie")), inicial = numeroTexto(entre(d, "NumeroInicial")),
                        final = numeroTexto(entre(d, "NumeroFinal"));
        const std::string campos = "<DocSerie>" + escapa(entre(d, "Serie")) + "</DocSerie><DocNumero>" +
                                   escapa(entre(d, "NumeroInicial")) + "</DocNumero>";
        // Unreadable numbers are -1 and fail here. Series 0 and a range of a single number are
        // accepted.
        if (serie < 0 || inicial < 1 || final < inicial)
            return RespostaSoap::codigo(100, "Lote processado",
                                        {reciboEventoBR(modelo, campos, 215, "Rejeição: Falha no schema XML")});
        const std::string mod = modelo == "NFe" ? "55" : "65";
        for (const auto& a : autorizados) {
            const std::string& k = a.first;
            // In the key the series takes positions 22 to 24 and the number 25 to 33. "001" and
            // "000000015" read as series 1, number 15, so voiding 10 to 20 of series 1 is refused
            // with 241.
            const long long s = numeroTexto(k.substr(22, 3)), n = numeroTexto(k.substr(25, 9));
            if (k.compare(20, 2, mod) == 0 && s == serie && n >= inicial && n <= final)
                return RespostaSoap::codigo(
                    100, "Lote processado",
                    {reciboEventoBR(modelo, campos, 241, "Rejeição: Um número da faixa já foi utilizado")});
        }
        return RespostaSoap::codigo(100, "Lote processado",
                                    {reciboEventoBR(modelo, campos + "<DocProtocolo>" + protocolo + "</DocProtocolo>",
                                                    102, "Inutilização de número homologado")});
    }
    // What remains is DescartarDocumento, accepted without looking up the document.
    const std::string modelo = entre(d, "ModeloDocumento").empty() ? "NFCe" : entre(d, "ModeloDocumento");
    return RespostaSoap::codigo(
        100, "Lote processado",
        {reciboEventoBR(modelo,
                        "<DocNumero>" + escapa(entre(d, "Numero")) + "</DocNumero><DocSerie>" +
                            escapa(entre(d, "Serie")) + "</DocSerie><DocProtocolo>" + protocolo + "</DocProtocolo>",
                        135, "Evento registrado e vinculado a NF-e")});
}

// Reads and records the request, then answers in this order: key query, queued answer, handler,
// default. The lock covers just the first part, because handlers and respostaEventoBR take it
// themselves.
Resposta ServicoNuvem::atendeSoap(const Requisicao& r) {
    EnvioSoap e;
    e.caminho = r.caminho;
    e.tipoConteudo = r.cabecalho("Content-Type");
    e.corpo = r.corpo;
    std::function<RespostaSoap(const EnvioSoap&)> m;
    RespostaSoap resposta;
    bool roteiro = false;
    {
        std::lock_guard<std::mutex> t(mutex);
        // leEnvelope reads acessoPorParceiro, which empresa may change from another thread, so it
        // runs under the lock.
        e.envelopeValido = leEnvelope(e, acessoPorParceiro);
        // Recorded whatever the outcome, so tests can inspect invalid envelopes and their reason
        // too.
        envios.push_back(e);
        const std::string consultada =
            e.documento.find("<Consulta>") != std::string::npos ? chaveApos(e.documento, "<ChaveAcesso>") : "";
        // A refused envelope leaves documento empty, so it cannot count as a query; one with bad
        // credentials goes on to the normal answering below.
        if (e.envelopeValido && e.digestConfere && !consultada.empty()) {
            numeroConsultasChave++;
            if (!filaConsultaChave.empty()) {
                resposta = filaConsultaChave.front();
                filaConsultaChave.pop_front();
                return resposta.http;
            }
            auto achado = autorizados.find(consultada);
            // Cancellation is tested before plain authorisation, since a cancelled key also stays
            // in autorizados.
            if (achado != autorizados.end() && canceladosBR.count(consultada))
                return RespostaSoap::codigo(100, "Consulta realizada",
                                            {reciboServico(consultada.compare(20, 2, "55") == 0 ? "NFe" : "NFCe", 101,
                                                           "Cancelamento de NF-e homologado")})
                    .http;
            // Rebuilds the authorised document from the stored request. The call is fine under the
            // lock because that function takes none.
            if (achado != autorizados.end()) return autorizaComProcessado(achado->second).http;
            const std::string modelo = consultada.compare(20, 2, "55") == 0 ? "NFe" : "NFCe";
            return RespostaSoap::codigo(100, "Consulta realizada",
                                        {reciboServico(modelo, 217, "Rejeição: NF-e não consta na base de dados da SEFAZ")})
                .http;
        }
        if (!filaSoap.empty()) {
            resposta = filaSoap.front();
            filaSoap.pop_front();
            roteiro = true;
        } else {
            m = manipulador;
        }
    }
    if (!roteiro) {
        // The defaults go from the most basic failure to the normal case: envelope, credentials,
        // import, event, then a generic authorisation.
        if (m) resposta = m(e);
        else if (!e.envelopeValido) resposta = RespostaSoap::bruta("envelope invalido: " + e.erroEnvelope, 400);
        else if (!e.digestConfere) resposta = recusaCredenciais();
        else if (e.caminho == "/aimportacao.aspx") resposta = RespostaSoap::codigo(100, "Importacao realizada");
        else if (ehEventoBR(e)) resposta = respostaEventoBR(e);
        else resposta = RespostaSoap::codigo(100, "Lote processado", {reciboServico("NFCe", 100, "Autorizado o uso da NF-e")});
    }
    // Authorised when answered, however late the answer leaves.
    const std::string chave = chaveApos(e.documento, "Id=\"NFe");
    // The flag lets a scripted answer, such as a dropped one, count as an authorisation that the
    // client did not see.
    if (!chave.empty() && (autoriza(resposta.http) || resposta.autorizadoNaAutoridade)) {
        std::lock_guard<std::mutex> t(mutex);
        // The first authorised request wins: sending the same key again neither replaces the
        // stored document nor changes the order.
        if (autorizados.emplace(chave, e).second) ordemAutorizados.push_back(chave);
    }
    return resposta.http;
}

// Checks a signed token of three parts and exchanges it for an access token. The attempt is
// recorded whatever happens, and parsing errors just leave the validity flags unset.
Resposta ServicoNuvem::atendeLogin(const Requisicao& r) {
    Login l;
    l.corpo = r.corpo;
    try {
        nlohmann::json j = nlohmann::json::parse(r.corpo);
        l.token = j.at("token").get<std::string>();
        size_t p1 = l.token.find('.'), p2 = l.token.rfind('.');
        // True for exactly two dots: the first and last differ, and the next one after the first
        // is the last.
        if (p1 != std::string::npos && p2 != p1 && l.token.find('.', p1 + 1) == p2) {
            std::string cab, claims, assinatura;
            if (decodificaBase64url(l.token.substr(0, p1), &cab) &&
                decodificaBase64url(l.token.substr(p1 + 1, p2 - p1 - 1), &claims)) {
                nlohmann::json h = nlohmann::json::parse(cab), c = nlohmann::json::parse(claims);
                l.alg = h.value("alg", "");
                l.typ = h.value("typ", "");
                l.sub = c.value("sub", "");
                l.partnerKey = c.value("partnerKey", "");
                // Other types of iat are ignored rather than treated as an error.
                if (c.contains("iat") && c["iat"].is_number_integer()) l.iat = c["iat"].get<int64_t>();
                l.formatoValido = true;
                // This lock ends with its block. The mutex is not recursive, so it must be
                // released before it is taken again below.
                std::lock_guard<std::mutex> t(mutex);
                auto it = chavesPorCadastro.find(l.sub);
                // The signature is checked just for a known company, the HS256 algorithm and the
                // partner key registered with it.
                if (it != chavesPorCadastro.end() && l.alg == "HS256" && it->second.second == l.partnerKey) {
                    unsigned char mac[EVP_MAX_MD_SIZE];
                    unsigned int n = 0;
                    // The signature covers header and claims as sent, with the dot between them,
                    // not their decoded form.
                    std::string assinado = l.token.substr(0, p2);
                    HMAC(EVP_sha256(), it->second.first.data(), (int)it->second.first.size(),
                         (const unsigned char*)assinado.data(), assinado.size(), mac, &n);
                    // The signatures are compared as text, so one sent with '=' padding does not
                    // match.
                    l.assinaturaValida = base64url(mac, n) == l.token.substr(p2 + 1);
                }
            }
        }
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> t(mutex);
    registroLogins.push_back(l);
    if (!filaLogin.empty()) {
        Resposta s = filaLogin.front();
        filaLogin.pop_front();
        return s;
    }
    if (!l.assinaturaValida) return Resposta(401, "{\"message\": \"token invalido\"}");
    int n = (int)emitidos.size() + 1;
    std::string at = "AT" + std::to_string(n) + "-" + aleatorio(40);
    std::string rt = "RT" + std::to_string(n) + "-" + aleatorio(40);
    emitidos.emplace_back(at, rt);
    // Just the access token opens the JSON routes. The announced 3600 seconds are not enforced: a
    // token stays valid until revogaTokens.
    validos.insert(at);
    nlohmann::json resp = {{"accessToken", at}, {"refreshToken", rt}, {"expiresIn", 3600}};
    return Resposta(200, resp.dump()).cabecalho("Content-Type", "application/json");
}

// While on, atendeJSON answers a batch with the receipts of its documents, sent after atrasoMs;
// otherwise it just confirms the batch. The documents are stored in both cases.
void ServicoNuvem::processaDE(bool p, int atrasoMs) {
    std::lock_guard<std::mutex> t(mutex);
    processarDE = p;
    atrasoProcessaDE = atrasoMs;
}

// While off, events get the generic answer and are not registered, so a later repeat is not seen
// as a duplicate.
void ServicoNuvem::processaEventos(bool p, int atrasoMs) {
    std::lock_guard<std::mutex> t(mutex);
    processarEventos = p;
    atrasoProcessaEventos = atrasoMs;
}

// In order of arrival, with a code repeated as often as it was stored.
std::vector<std::string> ServicoNuvem::cdcsRecebidos() const {
    std::lock_guard<std::mutex> t(mutex);
    std::vector<std::string> r;
    for (const auto& d : desRecebidos) r.push_back(d.first);
    return r;
}

// Affects documents that arrive from now on: they are stored but get no receipt, and queries hide
// them until concluiProcessamento.
void ServicoNuvem::processamentoPendente(bool p) {
    std::lock_guard<std::mutex> t(mutex);
    processamentoPendentes = p;
}

void ServicoNuvem::concluiProcessamento() {
    std::lock_guard<std::mutex> t(mutex);
    emProcessamento.clear();
}

// While on, a known CDC gets a 1001 receipt and is not stored a second time.
void ServicoNuvem::recusaCDCRepetido(bool r) {
    std::lock_guard<std::mutex> t(mutex);
    recusarRepetido = r;
}

void ServicoNuvem::reciboDeOutroCDC(bool r) {
    std::lock_guard<std::mutex> t(mutex);
    outroCDC = r;
}

// Counts how often each CDC was stored; above 1 means that a repeated document was accepted again.
std::map<std::string, int> ServicoNuvem::aprovacoes() const {
    std::lock_guard<std::mutex> t(mutex);
    std::map<std::string, int> r;
    for (const auto& d : desRecebidos) r[d.first]++;
    return r;
}

int ServicoNuvem::consultasDE() const {
    std::lock_guard<std::mutex> t(mutex);
    return numeroConsultasDE;
}

namespace {

// The identification group of a DE as sent (EnvioPY or bare), null when none.
nlohmann::json idDocumento(const nlohmann::json& de) {
    // A shape that does not fit gives null instead of throwing, which atendeJSON reads as no
    // document to store.
    if (!de.is_object()) return nullptr;
    const nlohmann::json& g = de.contains("EnvioPY") ? de["EnvioPY"] : de;
    if (!g.is_object() || !g.contains("IdDocumento") || !g["IdDocumento"].is_object()) return nullptr;
    return g["IdDocumento"];
}

// Numbers and strings come out alike: 15 and "15" both give "15", so comparisons do not depend on
// the JSON type. An absent member gives "".
std::string textoDe(const nlohmann::json& id, const char* membro) {
    auto m = id.find(membro);
    if (m == id.end()) return "";
    return m->is_string() ? m->get<std::string>() : m->dump();
}

// Lets "001" and "1" compare as equal numbers; empty or non-numeric text gives -1.
long long numeroDe(const std::string& t) {
    return t.empty() || t.find_first_not_of("0123456789") != std::string::npos ? -1 : atoll(t.c_str());
}

// The service's receipt of an approved DE.
nlohmann::json reciboDE(const nlohmann::json& id, int protocolo) {
    return {{"CodTipoDocumento", textoDe(id, "CodTipoDocumento")},
            {"NumDocumento", textoDe(id, "NumDocumento")},
            {"NumTimbrado", textoDe(id, "NumTimbrado")},
            {"DescSerie", textoDe(id, "DescSerie")},
            {"CodEstadoDocumento", "2"},
            {"NumCDC", textoDe(id, "DescCDC")},
            {"NumProtocolo", "PROT-" + std::to_string(protocolo)},
            {"RetornosKovrena", nlohmann::json::array({{{"CodRetorno", "0260"}, {"DescRetorno", "Aprobado"}}})}};
}

// Decodes "%41" to "A" and '+' to a blank. A percent sign without two hex digits after it is kept
// as it is.
std::string decodificaQuery(const std::string& v) {
    std::string r;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == '%' && i + 2 < v.size() && isxdigit((unsigned char)v[i + 1]) && isxdigit((unsigned char)v[i + 2])) {
            r += (char)strtol(v.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            r += v[i] == '+' ? ' ' : v[i];
        }
    }
    return r;
}

std::map<std::string, std::string> parametrosQuery(const std::string& q) {
    std::map<std::string, std::string> r;
    size_t i = 0;
    // The bound includes the end so that the last parameter is handled; i then passes the size and
    // the loop stops. Names are not decoded, parts without '=' are skipped, and a repeated name
    // keeps its last value.
    while (i <= q.size()) {
        size_t f = q.find('&', i);
        if (f == std::string::npos) f = q.size();
        std::string par = q.substr(i, f - i);
        size_t igual = par.find('=');
        if (igual != std::string::npos) r[par.substr(0, igual)] = decodificaQuery(par.substr(igual + 1));
        i = f + 1;
    }
    return r;
}

const char* const LOTE_RECIBIDO =
    "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":\"Lote recibido\"},\"ListadoDocumentos\":[]}";

}  // namespace

// Runs with the mutex already held by atendeJSON, so it must not lock. Answers from the path's
// queue first, otherwise lists the stored documents that match the query.
Resposta ServicoNuvem::atendeConsultaDE(const Requisicao& r) {
    numeroConsultasDE++;
    std::deque<Resposta>& fila = filaJSON[r.caminho];
    if (!fila.empty()) {
        Resposta resposta = fila.front();
        fila.pop_front();
        return resposta;
    }
    std::map<std::string, std::string> p = parametrosQuery(r.query);
    // An absent final number becomes -1, which excludes each document with a readable number.
    const long long inicial = numeroDe(p["NumDocumentoInicial"]), final = numeroDe(p["NumDocumentoFinal"]);
    nlohmann::json lista = nlohmann::json::array();
    std::set<std::string> vistos;
    for (size_t i = 0; i < desRecebidos.size(); i++) {
        nlohmann::json id = nlohmann::json::parse(desRecebidos[i].second);
        const long long n = numeroDe(textoDe(id, "NumDocumento"));
        // Documents still in process are hidden. The insert into vistos stands last, so just a
        // document that passed the other tests is noted, and a CDC stored twice is listed once, by
        // its first copy.
        if (emProcessamento.count(desRecebidos[i].first) || n < inicial || n > final ||
            textoDe(id, "NumTimbrado") != p["NumTimbrado"] ||
            textoDe(id, "CodPuntoExpedicion") != p["CodPuntoExpedicion"] ||
            textoDe(id, "DescSerie") != p["DescSerie"] ||
            numeroDe(textoDe(id, "CodTipoDocumento")) != numeroDe(p["CodTipoDocumento"]) ||
            !vistos.insert(desRecebidos[i].first).second)
            continue;
        // The position plus one repeats the protocol number given on arrival, where atendeJSON
        // uses the size of the list after adding.
        lista.push_back(reciboDE(id, (int)i + 1));
    }
    if (lista.empty())
        return Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"0420\",\"DescMensaje\":\"CDC inexistente\"},"
                             "\"ListadoDocumentos\":[]}");
    nlohmann::json resposta = {{"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "Consulta procesada"}}},
                               {"ListadoDocumentos", lista}};
    return Resposta(200, resposta.dump());
}

// Registers one event and returns its receipt. It reads and changes shared state without locking,
// as atendeJSON already holds the mutex.
nlohmann::json ServicoNuvem::reciboEventoPY(const nlohmann::json& evento) {
    auto retorno = [](const char* codigo, const char* descricao) {
        return nlohmann::json::array({{{"CodRetorno", codigo}, {"DescRetorno", descricao}}});
    };
    // Unreadable input is treated as an empty event, which ends in the 4000 answer.
    const nlohmann::json ev = evento.is_object() ? evento : nlohmann::json::object();
    const std::string tipo = textoDe(ev, "CodTipoEvento");
    nlohmann::json recibo = {{"CodTipoEvento", tipo}};
    const nlohmann::json datos = ev.value("DatosEventoEspecifico", nlohmann::json::object());
    std::string chave;
    if (tipo == "1" && datos.is_object() && datos.contains("EventoCancelacion") &&
        datos["EventoCancelacion"].is_object()) {
        const std::string cdc = textoDe(datos["EventoCancelacion"], "NumCDC");
        recibo["NumCDC"] = cdc;
        bool recebido = false;
        // A document still in process can be cancelled too, since it is already in this list.
        for (const auto& d : desRecebidos) recebido = recebido || d.first == cdc;
        if (!recebido) {
            recibo["RetornosKovrena"] = retorno("4002", "CDC inexistente");
            return recibo;
        }
        chave = "1|" + cdc;
    } else if (tipo == "2" && datos.is_object() && datos.contains("EventoInutilizacion") &&
               datos["EventoInutilizacion"].is_object()) {
        const nlohmann::json& g = datos["EventoInutilizacion"];
        for (const char* m : {"NumTimbrado", "CodEstablecimiento", "CodPuntoExpedicion", "NumDocumentoInicial",
                              "NumDocumentoFinal"})
            recibo[m] = textoDe(g, m);
        // The type in front keeps the two kinds of event apart. The series takes part in the key,
        // and a repeat is recognised when all the values are the same text.
        chave = "2|" + textoDe(g, "NumTimbrado") + "|" + textoDe(g, "CodEstablecimiento") + "|" +
                textoDe(g, "CodPuntoExpedicion") + "|" + textoDe(g, "DescSerie") + "|" +
                textoDe(g, "NumDocumentoInicial") + "|" + textoDe(g, "NumDocumentoFinal");
    } else {
        recibo["RetornosKovrena"] = retorno("4000", "Evento no reconocido");
        return recibo;
    }
    if (!eventosPY.insert(chave).second) {
        recibo["RetornosKovrena"] = retorno("4003", "Evento ya registrado");
        return recibo;
    }
    recibo["CodEstadoEvento"] = "2";
    recibo["NumProtocolo"] = "EVT-" + std::to_string(++protocolosEvento);
    recibo["RetornosKovrena"] = retorno("0600", "Evento registrado correctamente");
    return recibo;
}

Resposta ServicoNuvem::atendeJSON(const Requisicao& r) {
    std::lock_guard<std::mutex> t(mutex);
    std::string a = r.cabecalho("Authorization");
    // Stored before the check, so refused headers are visible as well.
    autorizacoes.push_back(a);
    // The header must be the bare access token, with no scheme word before it.
    if (recusar || !validos.count(a)) return Resposta(401, "{\"Mensaje\": \"token invalido\"}");
    registroJSON.push_back({r.caminho, a, r.corpo});
    if (r.metodo == "GET") return atendeConsultaDE(r);
    // Every DE read is received: what follows is only its answer.
    nlohmann::json recebidos = nlohmann::json::array();
    if (r.caminho != "/aeventos.aspx") {
        // With exceptions off, a bad body becomes a discarded value; wrapped in an array like a
        // single document, it is then skipped by idDocumento.
        nlohmann::json corpo = nlohmann::json::parse(r.corpo, nullptr, false);
        if (!corpo.is_array()) corpo = nlohmann::json::array({corpo});
        for (const nlohmann::json& de : corpo) {
            nlohmann::json id = idDocumento(de);
            const std::string cdc = id.is_null() ? "" : textoDe(id, "DescCDC");
            // Without a CDC the document is neither stored nor given a receipt.
            if (cdc.empty()) continue;
            bool repetido = false;
            for (const auto& d : desRecebidos) repetido = repetido || d.first == cdc;
            if (recusarRepetido && repetido) {
                recebidos.push_back({{"NumCDC", cdc},
                                     {"RetornosKovrena", nlohmann::json::array({{{"CodRetorno", "1001"},
                                                                                 {"DescRetorno", "CDC duplicado"}}})}});
                continue;
            }
            // Just the identification group is kept, as text; atendeConsultaDE parses it again.
            desRecebidos.emplace_back(cdc, id.dump());
            if (processamentoPendentes) {
                emProcessamento.insert(cdc);
                continue;
            }
            nlohmann::json recibo = reciboDE(id, (int)desRecebidos.size());
            // Swaps the last four digits so that the receipt names another document: an ending of
            // 1234 becomes 9999, and 9999 becomes 8888 so that it differs too. The CDC must have
            // at least 40 characters.
            if (outroCDC) recibo["NumCDC"] = cdc.substr(0, 40) + (cdc.compare(40, 4, "9999") ? "9999" : "8888");
            recebidos.push_back(recibo);
        }
    }
    // Read after the documents are stored, so a scripted failure still leaves them received. For
    // events the queue comes first, and a scripted answer means that the event is not registered.
    std::deque<Resposta>& fila = filaJSON[r.caminho];
    if (!fila.empty()) {
        Resposta resposta = fila.front();
        fila.pop_front();
        return resposta;
    }
    if (processarEventos && r.caminho == "/aeventos.aspx") {
        nlohmann::json corpo = nlohmann::json::parse(r.corpo, nullptr, false);
        // A body that is not an array counts as a batch of one event.
        const size_t quantos = corpo.is_array() ? corpo.size() : 1;
        nlohmann::json lista = nlohmann::json::array();
        for (size_t i = 0; i < quantos; i++) {
            const nlohmann::json& ev = corpo.is_array() ? corpo[i] : corpo;
            lista.push_back(reciboEventoPY(ev));
        }
        nlohmann::json resposta = {{"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "Lote recibido"}}},
                                   {"ListadoEventos", lista}};
        return Resposta(200, resposta.dump()).atraso(atrasoProcessaEventos);
    }
    // recebidos also holds refusals of repeated documents. It is empty when all were skipped or
    // are pending, and the batch is then just confirmed.
    if (processarDE && !recebidos.empty()) {
        nlohmann::json resposta = {{"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "Lote procesado"}}},
                                   {"ListadoDocumentos", recebidos}};
        return Resposta(200, resposta.dump()).atraso(atrasoProcessaDE);
    }
    return Resposta(200, LOTE_RECIBIDO);
}

}  // namespace standin
