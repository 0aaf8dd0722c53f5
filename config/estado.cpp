/*
 * Holds the process-wide state object and, for each thread, the company that thread is working
 * with. inicializa creates the company registry under mtxCadastro, and the lookups refuse to work
 * until that has happened. buscaConfigEmpresa makes a company current for the calling thread,
 * while consultaEmpresa only hands a record to its caller; when no company is found,
 * motivoEmpresaNaoConfigurada words the reason. The rest describes the running system as XML or
 * JSON and reads the activation date of the tax reform. Texts returned as char* are heap copies
 * that the caller frees.
 */
#include "config/estado.h"

#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/chaves_configuracao.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/datahora.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"

// The object is built on the first call; threads that arrive during the construction wait for it,
// as the language guarantees for function-local statics.
estado& geralGlobal() {
    // The log is built first so that it is destroyed after the state object,
    // whose destructor still writes to it.
    static Log& log = LoggerGlobal();
    (void)log;
    static estado instancia;
    return instancia;
}

namespace {

// The thread's current company, and the lookup that owns its record, for
// the state object of that generation. At the thread's end (at exit, before
// the static objects go) it is gone for good: a destructor that still asks
// finds no company.
thread_local bool empresaEncerrada = false;
// banco owns the record that empresa points to, so the two are replaced together when a lookup is
// adopted. A fresh slot has generation 0, which no state object carries, so it reads as no
// company.
struct EmpresaDaThread {
    unsigned long long geracao = 0;
    std::unique_ptr<ConfigEmpresaDB> banco;
    Empresa* empresa = nullptr;
    ~EmpresaDaThread() { empresaEncerrada = true; }
};
// The flag is a plain bool without a destructor, so it can still be read once the slot is
// destroyed; testing it first keeps late callers away from a dead object.
EmpresaDaThread* empresaDaThread() {
    if (empresaEncerrada) return nullptr;
    static thread_local EmpresaDaThread t;
    return &t;
}
// Atomic because state objects may be constructed on different threads, and two of them must not
// share a number.
std::atomic<unsigned long long> geracoes{0};

}  // namespace

// The increment comes first, so numbering starts at 1 and 0 stays free for unused slots.
EmpresaCorrente::EmpresaCorrente() : geracao(++geracoes) {}

// The slot is shared by every EmpresaCorrente used on the thread, so the generation decides whose
// company it holds. A record set through generation 1 reads as NULL through generation 2, and a
// new state object therefore never inherits a pointer from an earlier one.
EmpresaCorrente::operator Empresa*() const {
    EmpresaDaThread* t = empresaDaThread();
    return t && t->geracao == geracao ? t->empresa : nullptr;
}

Empresa* EmpresaCorrente::operator->() const { return *this; }

// Assigning NULL also destroys the thread's lookup and with it the record. A non-null record is
// not taken over: its owner must keep it alive for as long as it is current, and adota is the way
// to hand over ownership as well.
EmpresaCorrente& EmpresaCorrente::operator=(Empresa* empresa) {
    if (EmpresaDaThread* t = empresaDaThread()) {
        t->geracao = geracao;
        t->empresa = empresa;
        if (!empresa) t->banco.reset();
    }
    return *this;
}

// The pointer is switched before the old lookup is destroyed by the move, so the slot never points
// at a record being freed. When the thread's slot is already gone, banco is destroyed on return
// and its record with it.
void EmpresaCorrente::adota(std::unique_ptr<ConfigEmpresaDB> banco, Empresa* empresa) {
    if (EmpresaDaThread* t = empresaDaThread()) {
        t->geracao = geracao;
        t->empresa = empresa;
        t->banco = std::move(banco);
    }
}

estado::estado() : configEmpresa(nullptr), threadIBPTIniciada(0), threadIBPT(0), configuracao(&config) {}

estado::~estado() {
    // The refresh stops before its next company, so this waits one request at most.
    pararIBPT = true;
    // The wait comes before the delete, so the thread has ended by the time configEmpresa goes
    // away.
    if (threadIBPTIniciada > 0) FimThread(&threadIBPT);
    delete configEmpresa;
    configEmpresa = nullptr;
}

// The lock is held until Inicializa returns, so a lookup on another thread cannot pass its own
// check while the registry is half set up. Once configEmpresa is set, further calls return 1
// without doing anything.
long estado::inicializa() {
    std::lock_guard<std::mutex> trava(mtxCadastro);
    if (configEmpresa) return 1;
    configEmpresa = new ConfigEmpresa();
    return configEmpresa->Inicializa() ? 1 : 0;
}

// The thread's previous company is dropped first, so a failed lookup leaves no company instead of
// the old one. That frees the old record before the arguments are used, so numeroCadastro must not
// point into it.
void estado::buscaConfigEmpresa(const char* numeroCadastro, int ambiente) {
    empresa = nullptr;
    Logger.loga(Log::APP, Log::INFO, 2, "estado::buscaConfigEmpresa - ini - numeroCadastro=%s ambiente=%d",
                numeroCadastro ? numeroCadastro : "(null)", ambiente);
    if (numeroCadastro && *numeroCadastro && ambiente > 0) {
        bool pronto;
        {
            // The lock covers only the look at the pointer; the database search runs outside it,
            // so threads do not queue behind each other's lookups.
            std::lock_guard<std::mutex> trava(mtxCadastro);
            pronto = configEmpresa != nullptr;
        }
        if (!pronto) {
            Logger.loga(Log::APP, Log::ERRO, 0, "estado::buscaConfigEmpresa - cadastro de empresas nao inicializado");
        } else {
            // A lookup of the thread's own: the record lives until this
            // thread looks up again, whatever other threads choose.
            std::unique_ptr<ConfigEmpresaDB> banco(new ConfigEmpresaDB());
            Empresa* e = banco->BuscaEmpresa(numeroCadastro, ambiente);
            empresa.adota(std::move(banco), e);
        }
    }
    if (empresa) {
        Logger.loga(Log::APP, Log::INFO, 2, "estado::buscaConfigEmpresa - empresa.numeroCadastro=%s",
                    empresa->NUMERO_CADASTRO);
    } else {
        Logger.loga(Log::APP, Log::INFO, 2, "estado::buscaConfigEmpresa - empresa=NULL");
    }
}

namespace {

const char* nomeAmbiente(int ambiente) {
    return ambiente == 1 ? "produção" : ambiente == 2 ? "homologação" : "desconhecido";
}

}  // namespace

// Causes are tested from the most general to the most specific and the first that applies gives
// the message: application folder, missing issuer, missing environment, then a comparison with the
// registered companies.
std::string estado::motivoEmpresaNaoConfigurada(const char* numeroCadastro, int ambiente,
                                                const std::string& campoEmitente) {
    // Without the application folder no company can be read: that folder is
    // the cause, not the company's registration.
    const std::string pasta = falhaDiretorioAplicacao();
    if (!pasta.empty())
        return "Rejeição: " + pasta + "; sem ela não se leem a configuração nem a empresa: dê ao processo permissão "
               "de gravação nela";
    const std::string r = "Rejeição: Empresa não configurada";
    const std::string cadastro = numeroCadastro ? numeroCadastro : "";
    // When the caller names the field that should hold the issuer, the message points to it;
    // otherwise the shorter text below is used.
    if (cadastro.empty() && !campoEmitente.empty())
        return "Rejeição: o documento não informa o emitente (" + campoEmitente +
               "): informe o CNPJ da empresa configurada com KovrenaFramework_ConfiguraKovrena";
    if (cadastro.empty()) return r + ": o documento não informa o emitente";
    if (ambiente <= 0) return r + ": AMBIENTE não configurado (1 produção, 2 homologação)";
    // A separate lookup object keeps the thread's current company and its record untouched while
    // the list is read.
    ConfigEmpresaDB banco;
    Fila* lista = banco.ListaEmpresas();
    if (!lista) return r;
    std::vector<int> ambientes;
    std::string outros;
    int quantosOutros = 0;
    for (int i = 0; i < lista->length(); i++) {
        const Empresa* e = static_cast<const Empresa*>(lista->peek(i));
        if (!e) continue;
        // A match on the registration counts in whatever environment it is found, because being
        // registered in the wrong one is the case explained first below.
        if (cadastro == e->NUMERO_CADASTRO) {
            ambientes.push_back(e->AMBIENTE);
        } else if (e->AMBIENTE == ambiente && quantosOutros++ < 3) {
            // The counter goes on past the three names that are kept: with five other companies
            // outros holds three, the counter reaches 5 and the message ends in ", ...". With
            // exactly three there are no dots. Companies of other environments are not counted at
            // all.
            outros += std::string(outros.empty() ? "" : ", ") + e->NUMERO_CADASTRO;
        }
    }
    char texto[768];
    if (!ambientes.empty()) {
        // Which call mends it: a document of another environment than the
        // one in force is mended by setting AMBIENTE (which records the
        // configured company in it); otherwise the credentials are given
        // again, which records the company in the environment in force.
        const int emVigor = (int)valorChaveNum(&config, "AMBIENTE");
        // A hyphen in the registration is taken as the mark of a Paraguayan one, as in
        // "1234567-8", and selects which configuration call the message recommends.
        const bool paraguaia = cadastro.find('-') != std::string::npos;
        std::string conserto;
        // With AMBIENTE at 1 and a document of environment 2, the advice is to correct tpAmb or to
        // set AMBIENTE to "2".
        if (emVigor != ambiente)
            conserto = "; AMBIENTE está em " + std::to_string(emVigor) + ": corrija o tpAmb do documento ou chame "
                       "KovrenaFramework_Configura(\"AMBIENTE\", \"" + std::to_string(ambiente) +
                       "\"), que cadastra nele a empresa configurada";
        else
            conserto = std::string("; chame de novo ") +
                       (paraguaia ? "KovrenaFramework_ConfigurarKovrena" : "KovrenaFramework_ConfiguraKovrena") +
                       ", que a cadastra no ambiente " + std::to_string(ambiente);
        // snprintf cuts the message at 767 characters, so long names shorten the text and cannot
        // overrun the buffer.
        snprintf(texto, sizeof texto,
                 ": a empresa %s está cadastrada no ambiente %d (%s) e o documento é do ambiente %d (%s)%s",
                 cadastro.c_str(), ambientes[0], nomeAmbiente(ambientes[0]), ambiente, nomeAmbiente(ambiente),
                 conserto.c_str());
    } else if (!outros.empty()) {
        snprintf(texto, sizeof texto, ": o emitente do documento (%s) difere %s no ambiente %d (%s%s)",
                 cadastro.c_str(), quantosOutros > 1 ? "das empresas configuradas" : "da empresa configurada", ambiente,
                 outros.c_str(), quantosOutros > 3 ? ", ..." : "");
    } else if (lista->length() == 0) {
        snprintf(texto, sizeof texto, ": nenhuma empresa cadastrada (KovrenaFramework_ConfiguraKovrena)");
    } else {
        // Reached when companies exist, but none has this registration and none is in the
        // document's environment, so there is no name to offer for comparison.
        snprintf(texto, sizeof texto, ": o emitente do documento (%s) não está cadastrado no ambiente %d (%s)",
                 cadastro.c_str(), ambiente, nomeAmbiente(ambiente));
    }
    return r + texto;
}

// Unlike buscaConfigEmpresa this leaves the thread's current company alone. The record belongs to
// the banco passed in, so it must not be used after that object is gone.
Empresa* estado::consultaEmpresa(const char* numeroCadastro, int ambiente, ConfigEmpresaDB& banco) {
    if (!numeroCadastro || !*numeroCadastro || ambiente <= 0) return nullptr;
    {
        std::lock_guard<std::mutex> trava(mtxCadastro);
        if (!configEmpresa) {
            Logger.loga(Log::APP, Log::ERRO, 0, "estado::consultaEmpresa - cadastro de empresas nao inicializado");
            return nullptr;
        }
    }
    Empresa* e = banco.BuscaEmpresa(numeroCadastro, ambiente);
    Logger.loga(Log::APP, Log::INFO, 2, "estado::consultaEmpresa - numeroCadastro=%s ambiente=%d %s", numeroCadastro,
                ambiente, e ? "encontrada" : "empresa=NULL");
    return e;
}

namespace {

// The address read from the kernel; "" when it could not be read.
std::string leEnderecoMAC() {
    char texto[32];
    texto[0] = '\0';
    // The socket sends nothing; the interface request merely needs a descriptor to work on.
    // SOCK_CLOEXEC keeps that descriptor from leaking into a program started meanwhile.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        struct ifreq pedido;
        memset(&pedido, 0, sizeof(pedido));
        // Only the interface named eth0 is asked, so a machine whose card has another name gives
        // an empty text.
        snprintf(pedido.ifr_name, sizeof(pedido.ifr_name), "%s", "eth0");
        if (ioctl(s, SIOCGIFHWADDR, &pedido) == 0) {
            // The bytes are read as unsigned because a signed 0xA0 would be widened and printed as
            // FFFFFFA0 instead of A0.
            const unsigned char* m = reinterpret_cast<const unsigned char*>(pedido.ifr_hwaddr.sa_data);
            snprintf(texto, sizeof(texto), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        }
        close(s);
    }
    return texto;
}

}  // namespace

// Every cloud request carries the address: it is read from the kernel once
// per process. A failed read is not kept, so an interface that comes up
// later is still seen.
char* estado::EnderecoMAC() {
    static std::mutex guarda;
    // The static initialiser makes this registration happen once. It matters because a mutex that
    // another thread holds at the moment of a fork would stay locked in the child, where that
    // thread does not exist.
    static const bool refeitaNoFilho = recriaSempreNoFilho(guarda);
    (void)refeitaNoFilho;
    static std::string lido;
    std::lock_guard<std::mutex> trava(guarda);
    if (lido.empty()) lido = leEnderecoMAC();
    // The zero address is only handed out and not stored in lido, so the next call asks the kernel
    // again. The copy is made under the lock, since another thread might be filling lido.
    return duplica(lido.empty() ? "00:00:00:00:00:00" : lido.c_str());
}

// Each of the three low bytes of VERSAO becomes two hexadecimal digits: 0x011A03 gives "01.1a.03",
// not decimal parts.
char* estado::VersaoSW() {
    char texto[16];
    snprintf(texto, sizeof(texto), "%02x.%02x.%02x", (unsigned)((VERSAO >> 16) & 0xff), (unsigned)((VERSAO >> 8) & 0xff),
             (unsigned)(VERSAO & 0xff));
    return duplica(texto);
}

char* estado::Plataforma() { return duplica("Linux64"); }

// The result is a row of sibling elements without a common root, so the caller has to place it
// inside an element of its own. A part whose text could not be allocated is left out.
char* estado::InfoSistema() {
    char* r = nullptr;
    stringcatFormato(&r, "<Framework>%s</Framework>", "KovrenaFramework");
    stringcatFormato(&r, "<Tradutor>%s</Tradutor>", "N");
    char* versao = VersaoSW();
    if (versao) stringcatFormato(&r, "<VersaoFramework>%s</VersaoFramework>", versao);
    free(versao);
    char* plataforma = Plataforma();
    if (plataforma) stringcatFormato(&r, "<Plataforma>%s</Plataforma>", plataforma);
    free(plataforma);
    stringcat(&r, "<Impressora>Termica nao fiscal</Impressora>");
    char* mac = EnderecoMAC();
    if (mac) stringcatFormato(&r, "<MAC>%s</MAC>", mac);
    free(mac);
    return r;
}

namespace {

// One template serves both JSON types, so the plain and the order-keeping document receive the
// same members.
template <class Json>
int preencheInformacoes(estado& e, Json& documento) {
    char* versao = e.VersaoSW();
    char* plataforma = e.Plataforma();
    char* mac = e.EnderecoMAC();
    int r = 1;
    // Indexing throws when documento already holds something other than an object or null, such as
    // an array. Catching it here lets the three heap texts be freed below; the result is then 0
    // and the document may be partly filled.
    try {
        Json& info = documento["Informacoes"];
        info["Framework"] = "KovrenaFramework";
        if (versao) info["VersaoFramework"] = versao;
        if (plataforma) info["Plataforma"] = plataforma;
        info["Impressora"] = "Termica nao fiscal";
        if (mac) info["MAC"] = mac;
    } catch (const std::exception& ex) {
        Logger.loga(Log::APP, Log::ERRO, 0, "estado::InfoSistemaJSON - %s", ex.what());
        r = 0;
    }
    free(versao);
    free(plataforma);
    free(mac);
    return r;
}

// The text at a top-level member when it is a string; empty otherwise.
std::string membroTexto(const nlohmann::json& j, const char* nome) {
    // A member that is missing, null or a number comes back empty, which the date reader later
    // treats as no date given.
    if (!j.is_object()) return std::string();
    auto it = j.find(nome);
    if (it == j.end() || !it->is_string()) return std::string();
    return it->template get<std::string>();
}

}  // namespace

int estado::InfoSistemaJSON(nlohmann::json& documento) { return preencheInformacoes(*this, documento); }

int estado::InfoSistemaJSON(nlohmann::ordered_json& documento) { return preencheInformacoes(*this, documento); }

bool estado::notaTecnicaVigente(const char* nota) { return notaTecnicaVigente(empresa, nota); }

// This is a plain substring search, so nota has to be a complete identifier: "NT1" would also be
// found in "NT12".
bool estado::notaTecnicaVigente(const Empresa* e, const char* nota) {
    if (!e || !nota) return false;
    return strstr(e->NTEMVIGOR, nota) != nullptr;
}

// The default is written first, so every early return after the allocation yields 21001231, a
// valid date far ahead that keeps the reform inactive. The result has the yyyymmdd form that the
// date tests of Empresa read.
char* estado::buscaDataVigenciaReformaTributaria(const char* texto, int ambiente) {
    static const char* const padrao = "21001231";
    char* resultado = static_cast<char*>(calloc(1, 20));
    if (!resultado) return nullptr;
    snprintf(resultado, 20, "%s", padrao);

    static const char* const abre = "<AtivacaoReformaTributaria>";
    static const char* const fecha = "</AtivacaoReformaTributaria>";
    std::string conteudo;
    const char* inicio = texto ? strstr(texto, abre) : nullptr;
    const char* fim = inicio ? strstr(inicio + strlen(abre), fecha) : nullptr;
    // Both tags are needed to use the text; otherwise the stored file is read. An empty pair of
    // tags does not fall back to the file but ends in the default date.
    if (inicio && fim) {
        inicio += strlen(abre);
        conteudo.assign(inicio, (size_t)(fim - inicio));
    } else {
        char* arquivo = pega_dados_arquivo("$BASEDIR\\grupo_AtivacaoReformaTributaria_consulta_empresa.txt", nullptr, false);
        if (!arquivo) return resultado;
        conteudo = arquivo;
        free(arquivo);
    }
    if (conteudo.empty()) return resultado;

    // The last argument turns exceptions off, so malformed JSON arrives as a discarded value and
    // is tested for below.
    nlohmann::json j = nlohmann::json::parse(conteudo, nullptr, false);
    if (j.is_discarded()) {
        Logger.loga(Log::APP, Log::ERRO, 0, "estado::buscaDataVigenciaReformaTributaria - JSON invalido");
        return resultado;
    }
    std::string hml = membroTexto(j, "Homologacao");
    std::string prd = membroTexto(j, "Producao");
    Logger.loga(Log::APP, Log::INFO, 2, "estado::buscaDataVigenciaReformaTributaria - dataHml=%s dataPrd=%s",
                hml.c_str(), prd.c_str());
    // Only environment 2 uses the Homologacao date; any other value takes the Producao one.
    const std::string& data = ambiente == 2 ? hml : prd;
    // Eight characters are the least a date with a four-digit year can have, as in "2026-1-1",
    // which becomes 20260101.
    if (data.size() <= 7) return resultado;

    Fila* partes = split(data.c_str(), "-");
    // More than three parts are accepted because a time zone may add another hyphen. atoi stops at
    // the first non-digit, so "2026-01-05T00:00:00-03:00" gives day 5 and the result 20260105.
    if (Fila::length(partes) >= 3) {
        DataBin d;
        d.ano = atoi(static_cast<char*>(partes->peek(0)));
        d.mes = atoi(static_cast<char*>(partes->peek(1)));
        d.dia = atoi(static_cast<char*>(partes->peek(2)));
        // A date that does not exist is no activation date.
        if (d.ano > 0 && d.ano <= 9999 && ConsisteData(&d)) snprintf(resultado, 20, "%04d%02d%02d", d.ano, d.mes, d.dia);
    }
    ApagaListaGenerica(partes);
    return resultado;
}
