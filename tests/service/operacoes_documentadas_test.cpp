// The examples of docs/operacoes/ run as written: each page's requests go
// through the exports to the cloud stand-in, answering as the service does,
// with the library configured from examples/kovrena.conf and
// examples/kovrena_py.conf alone (their service addresses pointed at the
// stand-in), and each reply must hold the fields the page shows. Every
// example of the pages runs, so the pages cannot drift from the library.
//
// An example is an HTML comment "<!-- exemplo NAME CALL -->" followed by two
// fenced blocks: the argument and the reply. In a reply, "…" stands for any
// text that is not empty and "{name}" for any text, the same wherever the
// name comes again (a later request gets it in place of "{name}"); an XML
// reply's elements and a JSON reply's members are those the reply must
// hold (it may hold more), in the order of their names; a Documento given as
// elements matches the escaped text of the reply's.
#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "KovrenaFramework.h"
#include "config/estado.h"
#include "documents/leitura_entrada.h"
#include "foundation/xml.h"
#include "foundation/criptografia.h"
#include "printing/imprime_documento.h"
#include "service/gerente_documentos.h"
#include "service/servidor_generico.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;

namespace {

const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";
// The three UTF-8 bytes of the ellipsis. It is a wildcard only when it is the whole trimmed value:
// a documented "abc…" is compared literally.
const char* const QUALQUER = "\xE2\x80\xA6";   // "…"

std::string fonte(const std::string& relativo) { return std::string(KOVRENA_DIR_FONTE) + "/" + relativo; }

// A file that cannot be opened gives the same empty text as an empty file, so callers that need
// the content test for emptiness themselves.
std::string leTexto(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Cuts blanks at both ends only: " a b\n" has i = 1 and f = 3 and gives "a b". Text that is all
// blanks has no first position and returns empty before f is used.
std::string apara(const std::string& t) {
    size_t i = t.find_first_not_of(" \t\r\n"), f = t.find_last_not_of(" \t\r\n");
    return i == std::string::npos ? "" : t.substr(i, f - i + 1);
}

// One documented call. pedido and resposta hold the fenced blocks as they stand in the page;
// trimming and the filling in of names happen in executa().
struct Exemplo {
    std::string pagina, nome, chamada, pedido, resposta;
};

// The examples of every page of docs/operacoes/, in page order.
std::vector<Exemplo> exemplosDasPaginas(const std::vector<std::string>& paginas) {
    std::vector<Exemplo> r;
    for (const std::string& p : paginas) {
        const std::string texto = leTexto(fonte("docs/operacoes/" + p));
        EXPECT_FALSE(texto.empty()) << p;
        size_t pos = 0;
        // pos moves past the blocks of each example, so a marker is read once and the search
        // always advances.
        while ((pos = texto.find("<!-- exemplo ", pos)) != std::string::npos) {
            const size_t fim = texto.find("-->", pos);
            if (fim == std::string::npos) break;
            // 13 is the length of "<!-- exemplo ", so the stream holds just the name and the call,
            // which >> splits at blanks.
            std::istringstream cab(texto.substr(pos + 13, fim - pos - 13));
            Exemplo e;
            e.pagina = p;
            cab >> e.nome >> e.chamada;
            std::string blocos[2];
            size_t q = fim;
            // The first round fills the request and the second the reply; q carries the position
            // from one to the other.
            for (std::string& b : blocos) {
                // The rest of the opening fence's line, such as a language name, is skipped by
                // looking for its line end. A search that fails passes npos down the chain, so one
                // test of z below covers all three.
                size_t a = texto.find("```", q);
                size_t linha = a == std::string::npos ? a : texto.find('\n', a);
                size_t z = linha == std::string::npos ? linha : texto.find("\n```", linha);
                // The break leaves only the inner loop: the example is still listed, with the
                // block that was not found left empty, and the failure names the page and the
                // example.
                if (z == std::string::npos) {
                    ADD_FAILURE() << p << ": exemplo " << e.nome << " sem os dois blocos";
                    break;
                }
                // For "```xml\n<A/>\n```" a is 0, linha 6 and z 11: the block is the 4 characters
                // from 7, and q becomes 15, past the closing fence, which would otherwise be taken
                // as the opening of the next block.
                b = texto.substr(linha + 1, z - linha - 1);
                q = z + 4;
            }
            e.pedido = blocos[0];
            e.resposta = blocos[1];
            r.push_back(e);
            pos = q;
        }
    }
    return r;
}

// The comparison of a documented reply with the real one.
class Confere {
public:
    // A reference to the fixture's map, not a copy: a name bound while one reply is compared is
    // there for the requests and replies of later examples.
    std::map<std::string, std::string>& valores;
    // Differences are collected rather than asserted, so one run reports every mismatch of a
    // reply, each with its path.
    std::vector<std::string> falhas;
    explicit Confere(std::map<std::string, std::string>& v) : valores(v) {}

    // Compares one leaf value, both sides trimmed, in three steps: the ellipsis asks for any text
    // that is not empty, "{name}" binds or checks a name, and anything else must be equal.
    void valor(const std::string& caminho, const std::string& documentado, const std::string& real) {
        const std::string d = apara(documentado);
        if (d == QUALQUER) {
            if (apara(real).empty()) falhas.push_back(caminho + ": vazio, documentado com um valor");
            return;
        }
        // The first brace or quote after the opening one must be the last character. "{chave}"
        // passes, with its next brace at 6 of 7 characters; "{a}{b}" and a piece of JSON such as
        // {"a":1} do not and are compared literally, as is "{}", which is too short.
        if (d.size() > 2 && d.front() == '{' && d.back() == '}' && d.find_first_of("{}\"", 1) == d.size() - 1) {
            const std::string nome = d.substr(1, d.size() - 2);
            auto v = valores.find(nome);
            // The first sight of a name stores the real value, even an empty one; from then on the
            // same name must meet the same text.
            if (v == valores.end()) valores[nome] = apara(real);
            else if (v->second != apara(real))
                falhas.push_back(caminho + ": " + real + ", documentado {" + nome + "} = " + v->second);
            return;
        }
        if (d != apara(real)) falhas.push_back(caminho + ": \"" + real + "\", documentado \"" + d + "\"");
    }

    void xml(const std::string& documentado, const std::string& real) {
        // Both documents belong to this method and are freed below on every path; xmlFreeDoc
        // accepts the null of a failed parse.
        xmlDocPtr d = le(documentado), r = le(real);
        if (!d) falhas.push_back("resposta documentada não é XML: " + documentado);
        else if (!r) falhas.push_back("a resposta não é XML: " + real);
        else elemento("/", xmlDocGetRootElement(d), xmlDocGetRootElement(r));
        xmlFreeDoc(d);
        xmlFreeDoc(r);
    }

    void json_(const std::string& documentado, const std::string& real) {
        // The false turns exceptions off: text that is not JSON gives a discarded value, reported
        // below as a failure instead of ending the test with a throw.
        json d = json::parse(documentado, nullptr, false), r = json::parse(real, nullptr, false);
        if (d.is_discarded()) falhas.push_back("resposta documentada não é JSON: " + documentado);
        else if (r.is_discarded()) falhas.push_back("a resposta não é JSON: " + real);
        else membro("", d, r);
    }

private:
    // The caller frees the result, which is null for malformed text. Blank nodes used for
    // indentation are dropped where libxml can tell them apart, no network is used, and libxml's
    // own messages are silenced because the callers report the failure.
    static xmlDocPtr le(const std::string& t) {
        return xmlReadMemory(t.data(), (int)t.size(), "r.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS |
                                                                            XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    // Only element children, in document order: text and comments between them do not count. A
    // null node gives an empty list.
    static std::vector<xmlNodePtr> filhos(xmlNodePtr n) {
        std::vector<xmlNodePtr> r;
        for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) r.push_back(c);
        return r;
    }
    // Gathers the text of the node and of all its descendants, with entities resolved, so an
    // escaped document comes back as readable markup. libxml allocates that string, hence the
    // xmlFree after the copy.
    static std::string texto(xmlNodePtr n) {
        xmlChar* c = xmlNodeGetContent(n);
        std::string r = c ? (const char*)c : "";
        xmlFree(c);
        return r;
    }
    // Walks the documented tree and looks for each of its elements in the reply, so extra elements
    // of the reply are never visited. Attributes are not compared.
    void elemento(const std::string& caminho, xmlNodePtr d, xmlNodePtr r) {
        const std::string aqui = caminho + (const char*)d->name;
        // A wrong or absent element ends this branch only; its siblings are still compared by the
        // caller's loop.
        if (!r || !xmlStrEqual(d->name, r->name)) {
            falhas.push_back(aqui + ": ausente" + (r ? std::string(" (há ") + (const char*)r->name + ")" : ""));
            return;
        }
        std::vector<xmlNodePtr> fd = filhos(d);
        // A documented element without child elements is a leaf. If the real one has children,
        // their joined text is what is compared, so "…" accepts a whole nested or escaped
        // document.
        if (fd.empty()) {
            valor(aqui, texto(d), texto(r));
            return;
        }
        std::vector<xmlNodePtr> fr = filhos(r);
        // A returned document escaped into the text of its element.
        xmlDocPtr interno = nullptr;
        // Reached only when the page shows child elements. For a documented
        // <Documento><NFe/></Documento> and a reply holding &lt;NFe/&gt; as text, the text is
        // parsed and its root becomes the one candidate child. If it does not parse, the list
        // stays empty and the children are reported absent.
        if (fr.empty() && apara(texto(r)).rfind("<", 0) == 0) {
            interno = le(texto(r));
            if (interno) fr = {xmlDocGetRootElement(interno)};
        }
        // Counts how often each name has come up among the documented children, so that the k-th
        // one of a name is paired with the reply's k-th of that name.
        std::map<std::string, int> vistos;
        for (xmlNodePtr c : fd) {
            const int k = vistos[(const char*)c->name]++;
            xmlNodePtr achado = nullptr;
            // Grows only on siblings of the same name, since && skips n++ for the others.
            // Documented A, B, A against a reply B, A, A pairs the last documented A (k = 1) with
            // the reply's second A, wherever B stands.
            int n = 0;
            for (xmlNodePtr x : fr)
                if (xmlStrEqual(x->name, c->name) && n++ == k) achado = x;
            if (!achado) falhas.push_back(aqui + "/" + (const char*)c->name + ": ausente na resposta");
            else elemento(aqui + "/", c, achado);
        }
        // Freed only after the loop, because the nodes in fr belong to this document while the
        // recursion uses them.
        xmlFreeDoc(interno);
    }
    // The JSON counterpart of elemento(): the documented value's type picks the comparison, and
    // the path grows by member name or array index for the messages.
    void membro(const std::string& caminho, const json& d, const json& r) {
        if (d.is_object()) {
            if (!r.is_object()) {
                falhas.push_back(caminho + ": não é um objeto: " + r.dump());
                return;
            }
            for (auto m = d.begin(); m != d.end(); ++m) {
                // The key is checked before r[...] because operator[] on a const json has no
                // defined result for a missing key.
                if (!r.contains(m.key())) falhas.push_back(caminho + "/" + m.key() + ": ausente em " + r.dump());
                else membro(caminho + "/" + m.key(), m.value(), r[m.key()]);
            }
        } else if (d.is_array()) {
            // Arrays are stricter than objects: the number of entries must be the documented one,
            // since entries are paired by index.
            if (!r.is_array() || r.size() != d.size()) {
                falhas.push_back(caminho + ": " + std::to_string(d.size()) + " entradas documentadas: " + r.dump());
                return;
            }
            for (size_t i = 0; i < d.size(); i++) membro(caminho + "/" + std::to_string(i), d[i], r[i]);
        } else if (d.is_string()) {
            // A documented string may describe a number or a boolean: a real 100 is dumped to
            // "100" and then goes through valor(), so "…" and "{name}" work for it too. An object,
            // an array or null fails even against "…".
            if (r.is_object() || r.is_array() || r.is_null()) falhas.push_back(caminho + ": " + r.dump());
            else valor(caminho, d.get<std::string>(), r.is_string() ? r.get<std::string>() : r.dump());
        } else if (d != r) {
            // Numbers, booleans and null are compared as JSON values, so a documented 1 does not
            // match a reply's "1".
            falhas.push_back(caminho + ": " + r.dump() + ", documentado " + d.dump());
        }
    }
};

// Fixture of the documented examples. GoogleTest builds a new object for each test, so the bound
// names and the record of executed examples start empty for each country.
class OperacoesDocumentadas : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        servico.reset(new standin::ServicoNuvem(raiz));
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        esqueceEmpresas();
        exemplos = exemplosDasPaginas(PAGINAS);
    }
    void TearDown() override {
        // Done before the base class tears down, and only when there is a print manager.
        if (ImprimeDocumento* m = gerente.gerenteImpressao()) m->limpaImpressoras();
        TesteServico::TearDown();
        // This default is static, so it would otherwise outlast the fixture and stay in force for
        // later tests of the process.
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        // The environment belongs to the whole process: without this, later tests would see the
        // variable too.
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }

    // Applies an example settings file as kovrena_emite_nfce does, its
    // service addresses (also those left commented out) moved to the
    // stand-in; the company keys are made known to the stand-in. Returns the
    // address paths the file names, by key.
    std::map<std::string, std::string> aplicaConfiguracao(const std::string& arquivo) {
        // v holds the full values to apply, caminhos just the path of each service address. Both
        // are keyed by setting, so a key that comes again in the file replaces the earlier one.
        std::map<std::string, std::string> v, caminhos;
        std::istringstream linhas(leTexto(fonte(arquivo)));
        for (std::string l; std::getline(linhas, l);) {
            l = apara(l);
            // Commented lines are stripped of their "#" and read on, but only a service address or
            // the CA file is taken from them; other commented settings stay off.
            const bool comentada = !l.empty() && l[0] == '#';
            if (comentada) l = apara(l.substr(1));
            const size_t igual = l.find('=');
            // Tells settings from prose: a line without "=" or with a blank before it is skipped.
            // "#URLExecute=..." is read, "# use a = b" is not.
            if (igual == std::string::npos || l.find(' ') < igual) continue;
            const std::string chave = l.substr(0, igual), valor = l.substr(igual + 1);
            const std::string modelo = "https://127.0.0.1:PORTA";
            if (valor.rfind(modelo, 0) == 0) {
                caminhos[chave] = valor.substr(modelo.size());
                v[chave] = servico->url() + caminhos[chave];
            } else if (chave == "WS_ARQUIVO_CA") {
                v[chave] = servico->arquivoCA();
            } else if (!comentada) {
                v[chave] = valor;
            }
        }
        // A copy, because the export takes a writable char pointer.
        std::string pasta = base;
        EXPECT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
        // These do not go through the general settings call: the company's data is passed in the
        // calls below, and the folder is the test's own, set above, not the one in the file.
        static const std::set<std::string> credenciais = {"CNPJ", "RUC", "CodIntegracion", "ChaveAcesso",
                                                          "ChaveParceiro", "diretorio"};
        // Settings are applied in the alphabetical order of the map, not in the file's order, and
        // before the company is configured.
        for (const auto& c : v) {
            if (!credenciais.count(c.first)) {
                EXPECT_EQ(1, KovrenaFramework_Configura(c.first.c_str(), c.second.c_str()));
            }
        }
        // The presence of RUC selects the Paraguayan call; otherwise the file must describe a
        // company by CNPJ.
        if (v.count("RUC")) {
            EXPECT_EQ(1, KovrenaFramework_ConfigurarKovrena(v["RUC"].c_str(), v["CodIntegracion"].c_str(),
                                                            v["ChaveAcesso"].c_str(), v["ChaveParceiro"].c_str()));
            const std::string ruc = v["RUC"], ci = v["CodIntegracion"];
            servico->empresa(std::string(8 - ruc.size(), '0') + ruc + "-" + std::string(10 - ci.size(), '0') + ci,
                             v["ChaveAcesso"], v["ChaveParceiro"]);
        } else {
            EXPECT_EQ(1, KovrenaFramework_ConfiguraKovrena(v["CNPJ"].c_str(), v["ChaveAcesso"].c_str(),
                                                           v["ChaveParceiro"].c_str()));
            servico->empresa(v["CNPJ"], v["ChaveAcesso"], v["ChaveParceiro"]);
        }
        return caminhos;
    }

    // Runs the example nome (the examples run in page order otherwise; see
    // executados) and checks its reply.
    void executa(const std::string& nome) {
        SCOPED_TRACE(nome);
        // The first example of that name is taken, so names must be unique across the pages.
        auto e = std::find_if(exemplos.begin(), exemplos.end(), [&](const Exemplo& x) { return x.nome == nome; });
        // This returns from executa() only; the calling test goes on to its next example.
        ASSERT_NE(e, exemplos.end()) << "exemplo " << nome << " não está em docs/operacoes/";
        // Recorded before the call, so an example that runs and fails is not also reported as one
        // that did not run.
        executados.insert(nome);
        std::string pedido = apara(e->pedido);
        // Puts the values bound so far in place of their markers, each as often as it appears. A
        // name with no value yet stays in the request as written, so the example that binds it has
        // to run earlier.
        for (const auto& v : valores) {
            const std::string marca = "{" + v.first + "}";
            for (size_t p; (p = pedido.find(marca)) != std::string::npos;) pedido.replace(p, marca.size(), v.second);
        }
        // A pair of quotes in the page stands for the empty argument.
        if (pedido == "\"\"") pedido.clear();
        // A request that is a path under examples/ is handed over as the full path of that file in
        // the source tree.
        if (pedido.rfind("examples/", 0) == 0) pedido = fonte(pedido);
        // A std::string, so the reply is copied at once. Calls that return a number are turned
        // into text and compared like the others.
        std::string resposta;
        const std::string& c = e->chamada;
        if (c == "EmiteDocumento") resposta = KovrenaFramework_EmiteDocumento(pedido.c_str(), nullptr);
        else if (c == "Emitir") resposta = KovrenaFramework_Emitir(pedido.c_str(), nullptr);
        else if (c == "EnviaDocumentosPendentesQuantidade")
            resposta = KovrenaFramework_EnviaDocumentosPendentesQuantidade((unsigned)atoi(pedido.c_str()));
        else if (c == "EnviarDocumentosPendientesCantidad")
            resposta = KovrenaFramework_EnviarDocumentosPendientesCantidad((unsigned)atoi(pedido.c_str()));
        else if (c == "ImprimeDocumento") resposta = std::to_string(KovrenaFramework_ImprimeDocumento(pedido.c_str()));
        else if (c == "ImprimirDE") resposta = std::to_string(KovrenaFramework_ImprimirDE(pedido.c_str()));
        else FAIL() << e->pagina << ": chamada desconhecida " << c;
        // With this variable set, each reply is printed whole before it is compared, whether or
        // not it matches.
        if (getenv("KOVRENA_MOSTRA_EXEMPLOS")) printf("=== %s\n%s\n", nome.c_str(), resposta.c_str());
        Confere confere(valores);
        const std::string doc = apara(e->resposta);
        // The documented reply, not the real one, decides the comparison: "<" means XML, "{" means
        // JSON, and anything else is compared as a single value.
        if (doc.rfind("<", 0) == 0) confere.xml(doc, resposta);
        else if (doc.rfind("{", 0) == 0) confere.json_(doc, resposta);
        else confere.valor("resposta", doc, resposta);
        // Non-fatal failures, so every difference is listed and the later examples still run.
        for (const std::string& f : confere.falhas) ADD_FAILURE() << e->pagina << " " << nome << ": " << f;
        if (!confere.falhas.empty()) ADD_FAILURE() << "resposta inteira: " << resposta;
    }

    // The examples of one country (name prefix) that did not run.
    std::vector<std::string> naoExecutados(const std::string& prefixo) const {
        std::vector<std::string> r;
        // Matched by the start of the name. The two tests ask for "br-" and "py-", so an example
        // needs one of these prefixes to be covered by the check.
        for (const Exemplo& e : exemplos)
            if (e.nome.rfind(prefixo, 0) == 0 && !executados.count(e.nome)) r.push_back(e.pagina + " " + e.nome);
        return r;
    }

    static const std::vector<std::string> PAGINAS;
    std::unique_ptr<standin::ServicoNuvem> servico;
    std::vector<Exemplo> exemplos;
    // Names passed to executa() in this test, compared with exemplos at its end.
    std::set<std::string> executados;
    // Filled by Confere from the replies and, for the document keys, by the test itself.
    std::map<std::string, std::string> valores;
};

// A new page must be added here to be read at all. The tests call the examples by name, so this
// order sets only how they are listed.
const std::vector<std::string> OperacoesDocumentadas::PAGINAS = {
    "emitir.md", "cancelar.md", "inutilizar.md", "descartar.md", "consultar.md", "reenviar.md", "reimprimir.md"};

TEST_F(OperacoesDocumentadas, ExemplosDoBrasil) {
    std::string certificado, empresa;
    ASSERT_TRUE(standin::respostasDeExemplo(fonte("examples"), &certificado, &empresa));
    standin::ServicoNuvem* s = servico.get();
    servico->manipulaSoap([certificado, empresa, s](const standin::EnvioSoap& e) {
        if (!e.digestConfere) return standin::recusaCredenciais();
        if (e.documento.find("<ConsultaEmpresa>") != std::string::npos)
            return standin::RespostaSoap::codigo(100, "Consulta realizada", {empresa});
        if (e.documento.find("<Consulta>") != std::string::npos)
            return standin::RespostaSoap::codigo(100, "Consulta realizada", {certificado});
        if (standin::ServicoNuvem::ehEventoBR(e)) return s->respostaEventoBR(e);
        return standin::autorizaComProcessado(e);
    });
    const std::map<std::string, std::string> caminhos = aplicaConfiguracao("examples/kovrena.conf");
    // The address is needed again near the end, where at() would throw without it.
    ASSERT_TRUE(caminhos.count("URLExecute"));

    executa("br-emitir-nfce");
    // Checked because back() on an empty list is undefined and the key taken next feeds every
    // later "{chave}".
    ASSERT_FALSE(servico->chavesAutorizadas().empty());
    valores["chave"] = servico->chavesAutorizadas().back();
    executa("br-reimprimir-nfce");
    executa("br-consultar");
    executa("br-cancelar");
    executa("br-consultar-cancelada");
    executa("br-inutilizar");
    executa("br-descartar");
    executa("br-emitir-nfe");
    // Read right after this emission, so that the last key of the list is the one it added;
    // "chave" keeps the first document's.
    valores["chave_nfe"] = servico->chavesAutorizadas().back();
    executa("br-reimprimir-nfe");

    // The service out of reach: the NFC-e is kept in contingency; back,
    // the resend delivers it.
    ASSERT_EQ(1, KovrenaFramework_Configura("URLExecute", "https://127.0.0.1:1/arecepcao.aspx"));
    executa("br-emitir-contingencia");
    executa("br-cancelar-fora");
    ASSERT_EQ(1, KovrenaFramework_Configura("URLExecute", (servico->url() + caminhos.at("URLExecute")).c_str()));
    executa("br-reenviar");
    executa("br-reenviar-nada");
    // An example added to a page with this prefix fails here until the test runs it; comparing
    // with an empty list makes the failure print the names.
    EXPECT_EQ(naoExecutados("br-"), std::vector<std::string>());
}

// The service's data routes of a Paraguayan company: the settings key that
// names each and the example file that answers it (none: the company's data).
const std::pair<const char*, const char*> ROTAS_PY[] = {
    {"URLConsultarDatosEmisor", nullptr},
    {"URLConsultarDescripciones", "TabelaCodigosDescricoes.json"},
    {"URLConsultaMonedas", "TabelaMonedas.json"},
    {"URLConsultaPaises", "TabelaPaises.json"},
    {"URLConsultaDepartamentos", "TabelaDepartamentos.json"},
    {"URLConsultaDistritos", "TabelaDistritos.json"},
    {"URLConsultaCiudades", "TabelaCiudades.json"},
};

// Answers each data route from the example tables, then runs the examples with the service
// reachable, out of reach and reachable again. The routes are registered before the first request,
// since the library may ask for them at any call.
TEST_F(OperacoesDocumentadas, ExemplosDoParaguai) {
    // Addresses the example settings leave to the built-in placeholders go
    // nowhere: every one the library asks must be among the file's.
    const std::map<std::string, std::string> caminhos = aplicaConfiguracao("examples/kovrena_py.conf");
    json empresa = json::parse(leTexto(fonte("examples/servico_empresa_py.json")), nullptr, false);
    ASSERT_TRUE(empresa.is_object());
    std::string membros = empresa.dump();
    // Drops the outer braces, {"a":1} becoming "a":1, so the members can be placed inside the body
    // that respostaDadosPY builds. This relies on the value being an object, asserted above.
    membros = membros.substr(1, membros.size() - 2);
    for (const auto& r : ROTAS_PY) {
        auto c = caminhos.find(r.first);
        ASSERT_NE(c, caminhos.end()) << r.first << " is not in examples/kovrena_py.conf";
        const std::string corpo =
            r.second ? leTexto(fonte(std::string("examples/tabelas_py/") + r.second)) : standin::respostaDadosPY(100, membros);
        ASSERT_FALSE(corpo.empty()) << r.first;
        // The route is registered without its query: "/x?y=1" gives "/x". Without a "?" find
        // returns npos and substr keeps the whole path.
        servico->http().responde("*", c->second.substr(0, c->second.find('?')), standin::Resposta(200, corpo));
    }
    for (const char* chave : {"URLEmisionFW", "URLEmision", "URLEvento", "URLConsulta", "GET_TOKEN_KOVRENA"})
        ASSERT_TRUE(caminhos.count(chave)) << chave << " is not in examples/kovrena_py.conf";
    servico->processaDE(true);
    servico->processaEventos(true);

    executa("py-emitir");
    executa("py-reimprimir");
    executa("py-consultar");
    executa("py-cancelar");
    executa("py-inutilizar");
    executa("py-descartar");

    ASSERT_EQ(1, KovrenaFramework_Configura("URLEmisionFW", "https://127.0.0.1:1/aemisionfw.aspx"));
    executa("py-emitir-contingencia");
    // A printer channel that lays the receipt out as an image.
    ASSERT_EQ(1, KovrenaFramework_Configura("IMPRESSORA_CANAL", "BITMAP"));
    // Runs between the contingency emission and the resend, with the emission address still out of
    // reach.
    executa("py-reimprimir-contingencia");
    ASSERT_EQ(1, KovrenaFramework_Configura("URLEmisionFW", (servico->url() + caminhos.at("URLEmisionFW")).c_str()));
    executa("py-reenviar");
    executa("py-reenviar-nada");
    EXPECT_EQ(naoExecutados("py-"), std::vector<std::string>());
}

// docs/limites.md states the sizes with the values the library enforces.
TEST(Limites, DocumentadosComOsValoresDoCodigo) {
    const std::string texto = leTexto(fonte("docs/limites.md"));
    ASSERT_FALSE(texto.empty());
    // Groups digits as the page writes them: a comma goes before a digit when the count of digits
    // left is a multiple of 3, so 1234567 gives "1,234,567". Testing i keeps 123 from starting
    // with a comma.
    auto milhares = [](size_t n) {
        std::string d = std::to_string(n), r;
        for (size_t i = 0; i < d.size(); i++) {
            if (i && (d.size() - i) % 3 == 0) r += ',';
            r += d[i];
        }
        return r;
    };
    struct Caso {
        const char* linha;   // the start of the row that states it
        size_t valor;
    };
    // The values come from the constants the code is compiled with, so changing a limit fails this
    // test until its row in the page changes too.
    const Caso casos[] = {
        {"| an XML text the library parses", TAMANHO_MAXIMO_XML},
        {"| attributes on one element", ATRIBUTOS_MAXIMOS_POR_ELEMENTO},
        {"| a file named as the input", TAMANHO_MAXIMO_ENTRADA},
        {"| a request on the local command port", TAMANHO_MAXIMO_REQUISICAO},
    };
    for (const Caso& c : casos) {
        const size_t i = texto.find(c.linha);
        ASSERT_NE(i, std::string::npos) << c.linha;
        const std::string linha = texto.substr(i, texto.find('\n', i) - i);
        // The number whole, not a part of a longer one.
        const std::string n = milhares(c.valor);
        bool achado = false;
        // Goes on to later occurrences, because the first may be inside a longer number while the
        // right one follows.
        for (size_t p = linha.find(n); p != std::string::npos && !achado; p = linha.find(n, p + 1)) {
            const char antes = p ? linha[p - 1] : ' ', depois = p + n.size() < linha.size() ? linha[p + n.size()] : ' ';
            // For "1,024", "11,024" is refused by the digit before it and "1,024,000" by the comma
            // after it. The ends of the line count as blanks, and the cast keeps isdigit defined
            // for bytes above 127.
            achado = !isdigit((unsigned char)antes) && antes != ',' && !isdigit((unsigned char)depois) && depois != ',';
        }
        EXPECT_TRUE(achado) << linha << " / " << n;
    }
}

// docs/arquivos.md names every debug copy by the name the code writes it
// under ("gravaCopiaDepuracao(\"name\"" and "$BASEDIR/debug/name").
TEST(ArquivosDocumentados, CopiasDeDepuracaoComOsNomesDoCodigo) {
    const std::string doc = leTexto(fonte("docs/arquivos.md"));
    const size_t linha = doc.find("| `debug/` |");
    ASSERT_NE(linha, std::string::npos);
    // Only this table row is searched: a name mentioned elsewhere in the page does not count.
    const std::string debug = doc.substr(linha, doc.find('\n', linha) - linha);
    std::set<std::string> nomes;
    // Each folder is read without its subfolders, so code that writes debug copies from another
    // folder needs that folder added here.
    for (const char* pasta : {"foundation", "nfe", "sifen", "printing", "service", "documents"}) {
        const std::string lista = fonte(pasta);
        DIR* d = opendir(lista.c_str());
        ASSERT_NE(d, nullptr) << lista;
        while (struct dirent* e = readdir(d)) {
            const std::string nome = e->d_name;
            // The length is tested first because "." and ".." are also listed, and size() - 4
            // would wrap for them. Headers are not scanned.
            if (nome.size() < 4 || nome.compare(nome.size() - 4, 4, ".cpp") != 0) continue;
            const std::string t = leTexto(lista + "/" + nome);
            for (const char* marca : {"gravaCopiaDepuracao(\"", "$BASEDIR/debug/"})
                for (size_t p = t.find(marca); p != std::string::npos; p = t.find(marca, p + 1)) {
                    // The name runs from the end of the marker to the next quote:
                    // $BASEDIR/debug/a.xml" gives a.xml. An empty name, where the quote follows at
                    // once, is skipped, and the set keeps one entry for a name written in several
                    // places.
                    const size_t a = p + strlen(marca), f = t.find('"', a);
                    if (f != std::string::npos && f > a) nomes.insert(t.substr(a, f - a));
                }
        }
        closedir(d);
    }
    // A floor for the scan itself: if the markers stopped matching the code, the loop below would
    // have nothing to check and would pass.
    EXPECT_GE(nomes.size(), 7u);
    for (const std::string& n : nomes)
        EXPECT_NE(debug.find("`" + n + "`"), std::string::npos) << n << " is written but docs/arquivos.md does not name it";
}

}  // namespace
