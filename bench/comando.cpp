// Cost of the command path around one emission: a 50-item NFC-e goes through
// the emission packet, the "documento" command, the document factory and the
// reply message, with a manager double that answers at once with the
// document as its receipt. Compared with one DocumentoXML load of the same
// text (the path parses it several times: packet, detection, load and its
// re-serialisation, input copy, receipt).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "service/envio_documentos.h"
#include "service/fachada.h"
#include "transmission/gerente_comunica.h"

namespace {

const char* const CABECALHO = R"XML(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe versao="4.00" Id="NFe35240112345678000195650010000012341123456780"><ide><cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1234</nNF><dhEmi>2024-01-15T10:30:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>KovrenaFW 1.49.3</verProc></ide><emit><CNPJ>12345678000195</CNPJ><xNome>A &amp; B COMERCIO LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01001000</CEP><cPais>1058</cPais><xPais>BRASIL</xPais></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>)XML";
const char* const ITEM = R"XML(<det nItem="1"><prod><cProd>0001</cProd><cEAN>SEM GTIN</cEAN><xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST><vBC>0.00</vBC><pPIS>0.0000</pPIS><vPIS>0.00</vPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>99</CST><vBC>0.00</vBC><pCOFINS>0.0000</pCOFINS><vCOFINS>0.00</vCOFINS></COFINSOutr></COFINS></imposto></det>)XML";
const char* const RODAPE = R"XML(<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>500.00</vProd><vNF>500.00</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>500.00</vPag></detPag></pag><infAdic><infCpl>Obrigado pela preferencia</infCpl></infAdic></infNFe></NFe>)XML";

const std::string& nfce50() {
    static const std::string texto = [] {
        std::string t = CABECALHO;
        for (int i = 1; i <= 50; i++) {
            std::string d = ITEM;
            d.replace(d.find("nItem=\"1\""), 9, "nItem=\"" + std::to_string(i) + "\"");
            t += d;
        }
        return t + RODAPE;
    }();
    return texto;
}

// The application directory of this run: a temporary folder, never the real one.
class AmbienteBench : public Ambiente {
public:
    AmbienteBench() {
        char modelo[] = "/tmp/kovrena_bench_XXXXXX";
        const char* d = mkdtemp(modelo);
        dir = std::string(d ? d : "/tmp") + "/";
    }
    ~AmbienteBench() override {
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    const char* diretorioAplicacao() override { return dir.c_str(); }
    std::string dir;
};

class Resposta : public GerenteComunica {
public:
    explicit Resposta(DocumentoGeral* enviado) {
        statusLote = STATUS_PROCESSADO;
        configuraRetorno(100, "Lote processado");
        DocumentoRecibo* recibo = new DocumentoRecibo();
        recibo->carregaDados(enviado->dados());
        listaRetorno->put(new ItemRetorno(recibo, 100, "Autorizado"));
    }
    int executa(bool) override { return codigoLote; }
    void setGeradorNumeroRandomico(int (*)()) override {}
};

class EnvioImediato : public EnvioDocumentos {
public:
    GerenteComunica* enviaListaDocumentos(Fila* lista, bool, bool, int* pais) override {
        *pais = 1;
        return new Resposta((DocumentoGeral*)lista->peek(0));
    }
    ControleContingencia* controleContingencia() override { return nullptr; }
    int paisAtual() override { return 1; }
};

void prepara() {
    static AmbienteBench ambiente;
    static EnvioImediato envio;
    static bool feito = false;
    if (feito) return;
    feito = true;
    defineAmbiente(&ambiente);
    configura_diretorio_app_padrao();
    defineEnvioDocumentos(&envio);
}

void BM_CargaDocumentoXML(benchmark::State& state) {
    const std::string& t = nfce50();
    for (auto _ : state) {
        DocumentoXML d;
        d.carregaDocumento(t.c_str());
        benchmark::DoNotOptimize(d.docXML());
    }
}
BENCHMARK(BM_CargaDocumentoXML)->Unit(benchmark::kMicrosecond);

void BM_EmissaoPeloComando(benchmark::State& state) {
    prepara();
    std::string t = nfce50();
    for (auto _ : state) {
        char* r = emiteDocumento(&t[0], nullptr);
        benchmark::DoNotOptimize(r);
        free(r);
    }
}
BENCHMARK(BM_EmissaoPeloComando)->Unit(benchmark::kMicrosecond);

}  // namespace
